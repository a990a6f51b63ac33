/* The image area's page part: window.__KABUK__.image. The body of a function of `area` (the
 * core bridge's part for it), embedded at build time; it runs only where the bridge exists. */
/* global area */
"use strict";

const { bridge, invoke } = area;
const bytesOf = (data) => Array.from(data instanceof ArrayBuffer ? new Uint8Array(data) : data);

// A native image held by id. close() frees it; a tray icon or menu item made from it keeps
// its own copy.
class Image {
  constructor(rid) {
    this.rid = rid;
  }
  static async new(rgba, width, height) {
    return new Image(await invoke("new", { rgba: bytesOf(rgba), width: width, height: height }));
  }
  static async fromBytes(bytes) {
    return new Image(await invoke("from_bytes", { bytes: bytesOf(bytes) }));
  }
  static async fromPath(path) {
    return new Image(await invoke("from_path", { path: path }));
  }
  async rgba() {
    return new Uint8Array(await invoke("rgba", { rid: this.rid }));
  }
  size() {
    return invoke("size", { rid: this.rid });
  }
  close() {
    return bridge.core.invoke("plugin:resources|close", { rid: this.rid });
  }
}

// An image argument on the wire: an Image's id, a path, or the bytes of an image file.
function transformImage(image) {
  if (image === undefined || image === null) {
    return null;
  }
  if (image instanceof Image) {
    return image.rid;
  }
  if (typeof image === "string" || typeof image === "number") {
    return image;
  }
  return bytesOf(image);
}

bridge.image = Object.freeze({ Image: Image, transformImage: transformImage });
bridge.resources = Object.freeze({
  close: (rid) => bridge.core.invoke("plugin:resources|close", { rid: rid }),
});
