/* The window area's page part: window.__KABUK__.window. The body of a function of `area` (the
 * core bridge's part for it), embedded at build time; it runs only where the bridge exists.
 * Positions and sizes are physical pixels: {x, y} and {width, height}; a monitor is {name,
 * position, size, scaleFactor}. */
/* global area */
"use strict";

const { bridge, invoke, ipc } = area;
const pair = (a, b, first, second) =>
  typeof a === "object" && a !== null ? a : { [first]: a, [second]: b };

// The commands of one window, by its label.
function windowOf(label) {
  const call = (command, extra) => invoke(command, Object.assign({ label: label }, extra));
  const query = (command) => () => call(command);
  return Object.freeze({
    label: label,
    innerPosition: query("inner_position"),
    outerPosition: query("outer_position"),
    innerSize: query("inner_size"),
    outerSize: query("outer_size"),
    scaleFactor: query("scale_factor"),
    isFullscreen: query("is_fullscreen"),
    isMinimized: query("is_minimized"),
    isMaximized: query("is_maximized"),
    isFocused: query("is_focused"),
    isDecorated: query("is_decorated"),
    isResizable: query("is_resizable"),
    isMaximizable: query("is_maximizable"),
    isMinimizable: query("is_minimizable"),
    isClosable: query("is_closable"),
    isVisible: query("is_visible"),
    isEnabled: query("is_enabled"),
    isAlwaysOnTop: query("is_always_on_top"),
    title: query("title"),
    theme: query("theme"),
    currentMonitor: query("current_monitor"),
    toggleMaximize: query("internal_toggle_maximize"),
    setFullscreen: (value) => call("set_fullscreen", { value: Boolean(value) }),
    setDecorations: (value) => call("set_decorations", { value: Boolean(value) }),
    // setPosition(x, y) or setPosition({x, y}).
    setPosition: (x, y) => {
      const p = pair(x, y, "x", "y");
      return call("set_position", { value: { x: Math.round(p.x), y: Math.round(p.y) } });
    },
    // setSize(width, height) or setSize({width, height}): the inner size.
    setSize: (width, height) => {
      const s = pair(width, height, "width", "height");
      return call("set_size", { value: { width: Math.round(s.width), height: Math.round(s.height) } });
    },
    // "critical", "informational", or null to take the request back.
    requestUserAttention: (kind) => call("request_user_attention", { value: kind === undefined ? null : kind }),
    // Closes the window; closing the last one ends the program.
    destroy: () => call("destroy"),
    // Asked of the shell by a later launch; a page is not granted them.
    unminimize: () => call("unminimize"),
    setFocus: () => call("set_focus"),
  });
}

bridge.window = Object.freeze({
  getCurrentWindow: () => windowOf(ipc.label),
  getWindow: (label) => windowOf(label),
  getAllWindows: async () => (await invoke("get_all_windows")).map(windowOf),
  availableMonitors: () => invoke("available_monitors"),
  primaryMonitor: () => invoke("primary_monitor"),
  currentMonitor: () => invoke("current_monitor", { label: ipc.label }),
  monitorFromPoint: (x, y) => invoke("monitor_from_point", { x: x, y: y }),
  cursorPosition: () => invoke("cursor_position"),
});
