/* Points the app's <audio> and <video> at the program's media server. This file is the body of a
 * function of `boot` ({scheme, base}), wrapped and embedded at build time and run at document
 * start in frames of the app's origin.
 *
 * WebKitGTK's media back end (GStreamer) cannot read the app's own scheme, so a media element
 * whose address is on it never loads. Here every such address, however the page gives it
 * (the src attribute in HTML, the src property, setAttribute, <source> children, new Audio(url),
 * relative or absolute), is written into the element as the same path under `boot.base`, the
 * media server's secret prefix; everything else (https:, blob:, data:, ...) is left as it is.
 *
 * What the page reads back stays on its own origin: the src property, getAttribute("src") and
 * currentSrc answer the app's address, not the server's. (The attribute itself, as outerHTML
 * shows it, holds the server's.) A mapped element gets crossorigin="anonymous" unless it has a
 * crossorigin of its own, and the server grants the app's origin, so a video still draws into a
 * canvas or a WebGL texture as it did from the page's own origin. */
/* global boot */
"use strict";

if (window.location.protocol !== boot.scheme + ":" || window.location.hostname !== "localhost") {
  return;
}
const appPrefix = boot.scheme + "://localhost/";
const base = boot.base;

const mediaProto = HTMLMediaElement.prototype;
const sourceProto = HTMLSourceElement.prototype;
const elementProto = Element.prototype;
const mediaSrc = Object.getOwnPropertyDescriptor(mediaProto, "src");
const sourceSrc = Object.getOwnPropertyDescriptor(sourceProto, "src");
const mediaCurrentSrc = Object.getOwnPropertyDescriptor(mediaProto, "currentSrc");
const nativeGetAttribute = elementProto.getAttribute;
const nativeSetAttribute = elementProto.setAttribute;
const nativeHasAttribute = elementProto.hasAttribute;
const nativeAttachShadow = elementProto.attachShadow;
const NativeAudio = window.Audio;

// element -> {raw, mapped}: what the page set, and what was written in its place.
const written = new WeakMap();

// The server's address for an address of the app's origin; null for any other. An empty address
// (the usual way to let go of a file) stays empty rather than naming the page itself.
function toServer(value) {
  if (value === null || value === undefined || String(value).trim() === "") {
    return null;
  }
  let url;
  try {
    url = new URL(String(value), document.baseURI);
  } catch (e) {
    return null;
  }
  if (url.protocol !== boot.scheme + ":" || url.host.toLowerCase() !== "localhost") {
    return null;
  }
  return base + url.pathname.slice(1) + url.search + url.hash;
}

function toApp(value) {
  return typeof value === "string" && value.startsWith(base) ?
    appPrefix + value.slice(base.length) : value;
}

function isMapped(el) {
  return el instanceof HTMLMediaElement || el instanceof HTMLSourceElement;
}

function isSrc(name) {
  return String(name).toLowerCase() === "src";
}

// The server's CORS answer names the app's origin: a video drawn into a canvas stays readable.
function askCors(el) {
  const media = el instanceof HTMLMediaElement ? el :
    el.parentElement instanceof HTMLMediaElement ? el.parentElement : null;
  if (media && !nativeHasAttribute.call(media, "crossorigin")) {
    nativeSetAttribute.call(media, "crossorigin", "anonymous");
  }
}

// Writes the server's address for `raw` into the element; false when `raw` is not the app's.
function point(el, raw) {
  const mapped = toServer(raw);
  if (mapped === null) {
    return false;
  }
  askCors(el);
  written.set(el, {raw: String(raw), mapped: mapped});
  nativeSetAttribute.call(el, "src", mapped);
  return true;
}

function defineSrc(proto, native) {
  Object.defineProperty(proto, "src", {
    configurable: true,
    enumerable: native.enumerable,
    get: function () {
      return toApp(native.get.call(this));
    },
    set: function (value) {
      if (!point(this, value)) {
        written.delete(this);
        native.set.call(this, value);
      }
    },
  });
}
defineSrc(mediaProto, mediaSrc);
defineSrc(sourceProto, sourceSrc);

Object.defineProperty(mediaProto, "currentSrc", {
  configurable: true,
  enumerable: mediaCurrentSrc.enumerable,
  get: function () {
    return toApp(mediaCurrentSrc.get.call(this));
  },
});

elementProto.getAttribute = function getAttribute(name) {
  const value = nativeGetAttribute.call(this, name);
  if (value === null || !isMapped(this) || !isSrc(name)) {
    return value;
  }
  const known = written.get(this);
  return known && known.mapped === value ? known.raw : toApp(value);
};

elementProto.setAttribute = function setAttribute(name, value) {
  if (isMapped(this) && isSrc(name) && point(this, value)) {
    return undefined;
  }
  if (isMapped(this) && isSrc(name)) {
    written.delete(this);
  }
  return nativeSetAttribute.call(this, name, value);
};

// new Audio(url): the element is made without the address, which then goes through `src` above.
window.Audio = new Proxy(NativeAudio, {
  construct: function (target, args, newTarget) {
    const el = Reflect.construct(target, [], newTarget);
    if (args.length > 0 && args[0] !== undefined) {
      el.src = args[0];
    }
    return el;
  },
});

// Addresses that arrive without the hooks above: the HTML parser, innerHTML, setAttributeNS.
// The observer runs before the element's own load step (which waits for a later task), so the
// element loads from the server straight away.
function fix(el) {
  const raw = nativeGetAttribute.call(el, "src");
  if (raw === null) {
    return;
  }
  if (raw.startsWith(base)) {
    askCors(el);  // a <source> written before it had a parent
    return;
  }
  if (!point(el, raw) || !(el instanceof HTMLSourceElement)) {
    return;
  }
  // A <source> changed after its element gave up on it is not tried again by itself.
  const media = el.parentElement;
  if (media instanceof HTMLMediaElement &&
      (media.networkState === HTMLMediaElement.NETWORK_NO_SOURCE || media.error)) {
    media.load();
  }
}

function visit(node) {
  if (!(node instanceof Element)) {
    return;
  }
  if (isMapped(node)) {
    fix(node);
  }
  for (const el of node.querySelectorAll("audio, video, source")) {
    fix(el);
  }
}

const observer = new MutationObserver(function (records) {
  for (const record of records) {
    if (record.type === "attributes") {
      if (isMapped(record.target)) {
        fix(record.target);
      }
    } else {
      for (const node of record.addedNodes) {
        visit(node);
      }
    }
  }
});
const watched = {childList: true, subtree: true, attributes: true, attributeFilter: ["src"]};
observer.observe(document, watched);

if (nativeAttachShadow) {
  elementProto.attachShadow = function attachShadow(init) {
    const root = nativeAttachShadow.call(this, init);
    observer.observe(root, watched);
    return root;
  };
}
