/* The tray area's page part: window.__KABUK__.tray. The body of a function of `area` (the core
 * bridge's part for it), embedded at build time; it runs only where the bridge exists.
 *   const tray = await TrayIcon.new({ id: "main", icon: image, menu: menu, tooltip: "Game" });
 * An icon is an Image, an image resource id, a path or the bytes of an image file. */
/* global area */
"use strict";

const { bridge, invoke } = area;
const transformImage = (icon) => bridge.image.transformImage(icon);
const ridOf = (value) => (value === undefined || value === null ? null : typeof value === "number" ? value : value.rid);

class TrayIcon {
  constructor(rid, id) {
    this.rid = rid;
    this.id = id;
  }
  static async new(options) {
    const given = Object.assign({}, options);
    if (given.icon !== undefined) {
      given.icon = transformImage(given.icon);
    }
    if (given.menu !== undefined) {
      given.menu = ridOf(given.menu);
    }
    const [rid, id] = await invoke("new", { options: given });
    return new TrayIcon(rid, id);
  }
  static async getById(id) {
    const rid = await invoke("get_by_id", { id: id });
    return rid === null ? null : new TrayIcon(rid, id);
  }
  static removeById(id) { return invoke("remove_by_id", { id: id }); }
  setIcon(icon) { return invoke("set_icon", { rid: this.rid, value: transformImage(icon) }); }
  setIconWithAsTemplate(icon, asTemplate) {
    return invoke("set_icon_with_as_template",
      { rid: this.rid, icon: transformImage(icon), asTemplate: Boolean(asTemplate) });
  }
  setIconAsTemplate(value) { return invoke("set_icon_as_template", { rid: this.rid, value: Boolean(value) }); }
  setMenu(menu) { return invoke("set_menu", { rid: this.rid, value: ridOf(menu) }); }
  setTooltip(text) { return invoke("set_tooltip", { rid: this.rid, value: text === undefined ? null : text }); }
  setTitle(text) { return invoke("set_title", { rid: this.rid, value: text === undefined ? null : text }); }
  setVisible(value) { return invoke("set_visible", { rid: this.rid, value: Boolean(value) }); }
  setTempDirPath(path) { return invoke("set_temp_dir_path", { rid: this.rid, value: path === undefined ? null : path }); }
  setShowMenuOnLeftClick(value) {
    return invoke("set_show_menu_on_left_click", { rid: this.rid, value: Boolean(value) });
  }
  close() { return bridge.core.invoke("plugin:resources|close", { rid: this.rid }); }
}

bridge.tray = Object.freeze({ TrayIcon: TrayIcon });
