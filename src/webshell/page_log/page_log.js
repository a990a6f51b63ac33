/* Tells the program's log what goes wrong in a page of the app: console.error, errors nothing
 * caught, promise rejections nobody handled, and elements whose file failed to load (a media
 * element with its error code). This file is the body of a function of `boot`
 * ({scheme, handler}), wrapped and embedded at build time and run at document start in frames of
 * the app's origin. The program caps what it writes; the page caps what it sends as well, so a
 * page that errs in a loop costs little. */
/* global boot */
"use strict";

if (window.location.protocol !== boot.scheme + ":") {
  return;
}
const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers[boot.handler];
if (!channel) {
  return;
}
const post = channel.postMessage.bind(channel);
const maxMessages = 100;
const maxText = 1000;
let sent = 0;

function describe(value) {
  try {
    if (value instanceof Error) {
      return value.name + ": " + value.message;
    }
    if (typeof value === "string") {
      return value;
    }
    if (value !== null && typeof value === "object") {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    }
    return String(value);
  } catch (e) {
    return Object.prototype.toString.call(value);
  }
}

function report(kind, text) {
  if (sent >= maxMessages) {
    return;
  }
  sent += 1;
  try {
    post(JSON.stringify({kind: kind, text: String(text).slice(0, maxText)}));
  } catch (e) {
    // The log is best effort: a page must never fail because of it.
  }
}

const nativeError = console.error;
console.error = function error() {
  report("console.error", Array.prototype.map.call(arguments, describe).join(" "));
  return nativeError.apply(this, arguments);
};

const mediaErrors = ["", "MEDIA_ERR_ABORTED", "MEDIA_ERR_NETWORK", "MEDIA_ERR_DECODE",
  "MEDIA_ERR_SRC_NOT_SUPPORTED"];
// element -> the error last reported for it: one line per failure, however it was seen.
const reported = new WeakMap();

function reportLoad(target) {
  const media = target instanceof HTMLMediaElement;
  if (media) {
    if (!target.error || reported.get(target) === target.error) {
      return;
    }
    reported.set(target, target.error);
  }
  const tag = target.tagName.toLowerCase();
  const address = target.currentSrc || target.src || target.href || "";
  let detail = "";
  if (media) {
    detail = " (" + (mediaErrors[target.error.code] || "error " + target.error.code) +
      (target.error.message ? ": " + target.error.message : "") + ")";
  }
  report("load failed", tag + " " + address + detail);
}

// A failed load fires "error" at its element without bubbling: the capture phase at the window
// sees it. An error of a script fires there as an ErrorEvent with its place.
window.addEventListener("error", function (event) {
  const target = event.target;
  if (target instanceof Element) {
    reportLoad(target);
    return;
  }
  const where = event.filename ? " at " + event.filename + ":" + event.lineno + ":" + event.colno :
    "";
  report("uncaught", (event.error !== undefined && event.error !== null ?
    describe(event.error) : event.message) + where);
}, true);

// An element outside the document (new Audio(url), the usual way of a game's sounds) has no
// path to the window: it is watched once it is played.
const nativePlay = HTMLMediaElement.prototype.play;
const watchedMedia = new WeakSet();
HTMLMediaElement.prototype.play = function play() {
  if (!watchedMedia.has(this)) {
    watchedMedia.add(this);
    const el = this;
    el.addEventListener("error", function () {
      reportLoad(el);
    });
    reportLoad(el);  // it may have failed already
  }
  return nativePlay.apply(this, arguments);
};

window.addEventListener("unhandledrejection", function (event) {
  report("unhandled rejection", describe(event.reason));
});
