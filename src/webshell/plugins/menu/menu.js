/* The menu area's page part: window.__KABUK__.menu. The body of a function of `area` (the core
 * bridge's part for it), embedded at build time; it runs only where the bridge exists.
 *   const quit = await MenuItem.new({ text: "Quit", accelerator: "CmdOrCtrl+Q", action: () => ... });
 *   const file = await Submenu.new({ text: "File", items: [quit] });
 *   const menu = await Menu.new({ items: [file] });
 *   await menu.setAsWindowMenu();   or   await menu.popup({ x: 10, y: 20 });
 * Positions are physical pixels from the web view's top left corner. */
/* global area */
"use strict";

const { bridge, invoke } = area;
const image = () => bridge.image;

// Click handlers by item id, served by one listener of the menu event.
const actions = new Map();
let listening = null;
function listenForClicks() {
  if (!listening) {
    listening = bridge.event.listen("kabuk://menu-event", (event) => {
      const action = actions.get(event.payload.id);
      if (action) {
        action(event.payload.id);
      }
    });
  }
  return listening;
}

const kinds = {};
function wrap(reference) {
  if (!reference) {
    return null;
  }
  const [rid, kind] = reference;
  const Kind = kinds[kind] || MenuItemBase;
  return new Kind(rid, kind);
}
const ridOf = (item) => (typeof item === "number" ? item : item.rid);

async function create(Kind, kind, options) {
  const given = Object.assign({}, options);
  const action = given.action;
  delete given.action;
  if (given.items) {
    given.items = given.items.map(ridOf);
  }
  if (given.icon !== undefined) {
    given.icon = image().transformImage(given.icon);
  }
  const [rid, id] = await invoke("new", { kind: kind, options: given });
  if (typeof action === "function") {
    actions.set(id, action);
    await listenForClicks();
  }
  const made = new Kind(rid, kind);
  made.id = id;
  return made;
}

class MenuItemBase {
  constructor(rid, kind) {
    this.rid = rid;
    this.kind = kind;
  }
  close() {
    return bridge.core.invoke("plugin:resources|close", { rid: this.rid });
  }
  text() { return invoke("text", { rid: this.rid }); }
  setText(value) { return invoke("set_text", { rid: this.rid, value: value }); }
  isEnabled() { return invoke("is_enabled", { rid: this.rid }); }
  setEnabled(value) { return invoke("set_enabled", { rid: this.rid, value: Boolean(value) }); }
  setAccelerator(value) {
    return invoke("set_accelerator", { rid: this.rid, value: value === undefined ? null : value });
  }
}

// Menus and submenus hold items.
const holding = {
  append(items) { return invoke("append", { rid: this.rid, items: [].concat(items).map(ridOf) }); },
  prepend(items) { return invoke("prepend", { rid: this.rid, items: [].concat(items).map(ridOf) }); },
  insert(items, position) {
    return invoke("insert", { rid: this.rid, items: [].concat(items).map(ridOf), position: position });
  },
  remove(item) { return invoke("remove", { rid: this.rid, item: ridOf(item) }); },
  async removeAt(position) { return wrap(await invoke("remove_at", { rid: this.rid, position: position })); },
  async items() { return (await invoke("items", { rid: this.rid })).map(wrap); },
  async get(id) { return wrap(await invoke("get", { rid: this.rid, id: id })); },
  // popup() at the pointer, popup({x, y}) at that point of the web view, popup(at, "label").
  popup(at, window) {
    const args = { rid: this.rid };
    if (at) {
      args.at = { x: Math.round(at.x), y: Math.round(at.y) };
    }
    if (window) {
      args.window = typeof window === "string" ? window : window.label;
    }
    return invoke("popup", args);
  },
};

class Menu extends MenuItemBase {
  static new(options) { return create(Menu, "Menu", options); }
  static async default() {
    const [rid, id] = await invoke("create_default");
    const menu = new Menu(rid, "Menu");
    menu.id = id;
    return menu;
  }
  async setAsAppMenu() { return wrap(await invoke("set_as_app_menu", { rid: this.rid })); }
  async setAsWindowMenu(window) {
    const args = { rid: this.rid };
    if (window) {
      args.window = typeof window === "string" ? window : window.label;
    }
    return wrap(await invoke("set_as_window_menu", args));
  }
}
Object.assign(Menu.prototype, holding);

class Submenu extends MenuItemBase {
  static new(options) { return create(Submenu, "Submenu", options); }
}
Object.assign(Submenu.prototype, holding);

class MenuItem extends MenuItemBase {
  static new(options) { return create(MenuItem, "MenuItem", options); }
}

class CheckMenuItem extends MenuItemBase {
  static new(options) { return create(CheckMenuItem, "Check", options); }
  isChecked() { return invoke("is_checked", { rid: this.rid }); }
  setChecked(value) { return invoke("set_checked", { rid: this.rid, value: Boolean(value) }); }
}

class IconMenuItem extends MenuItemBase {
  static new(options) { return create(IconMenuItem, "Icon", options); }
  setIcon(icon) { return invoke("set_icon", { rid: this.rid, value: image().transformImage(icon) }); }
}

// PredefinedMenuItem.new({ item: "copy" }), or { item: "separator" }.
class PredefinedMenuItem extends MenuItemBase {
  static new(options) { return create(PredefinedMenuItem, "Predefined", options); }
}

Object.assign(kinds, {
  Menu: Menu, Submenu: Submenu, MenuItem: MenuItem, Check: CheckMenuItem, Icon: IconMenuItem,
  Predefined: PredefinedMenuItem,
});

bridge.menu = Object.freeze({
  Menu: Menu, Submenu: Submenu, MenuItem: MenuItem, CheckMenuItem: CheckMenuItem,
  IconMenuItem: IconMenuItem, PredefinedMenuItem: PredefinedMenuItem,
});
