/* The path area's page part: window.__KABUK__.path. The body of a function of `area` (the core
 * bridge's part for it), embedded at build time; it runs only where the bridge exists. Paths are
 * POSIX texts. */
/* global area */
"use strict";

const { bridge, invoke } = area;

// resolveDirectory("appData", "saves/1.json") -> the absolute path below that folder.
const resolveDirectory = (directory, path) =>
  invoke("resolve_directory", path === undefined ? { directory: directory } : { directory: directory, path: path });

const folders = {};
for (const [fn, word] of [
  ["audioDir", "audio"], ["cacheDir", "cache"], ["configDir", "config"], ["dataDir", "data"],
  ["localDataDir", "localData"], ["documentDir", "document"], ["downloadDir", "download"],
  ["pictureDir", "picture"], ["publicDir", "public"], ["videoDir", "video"],
  ["resourceDir", "resource"], ["tempDir", "temp"], ["appConfigDir", "appConfig"],
  ["appDataDir", "appData"], ["appLocalDataDir", "appLocalData"], ["appCacheDir", "appCache"],
  ["appLogDir", "appLog"], ["desktopDir", "desktop"], ["executableDir", "executable"],
  ["fontDir", "font"], ["homeDir", "home"], ["runtimeDir", "runtime"], ["templateDir", "template"],
]) {
  folders[fn] = () => resolveDirectory(word);
}

bridge.path = Object.freeze(Object.assign(folders, {
  sep: "/",
  delimiter: ":",
  resolveDirectory: resolveDirectory,
  resolve: (...paths) => invoke("resolve", { paths: paths }),
  join: (...paths) => invoke("join", { paths: paths }),
  normalize: (path) => invoke("normalize", { path: path }),
  dirname: (path) => invoke("dirname", { path: path }),
  extname: (path) => invoke("extname", { path: path }),
  basename: (path, ext) => invoke("basename", ext === undefined ? { path: path } : { path: path, ext: ext }),
  isAbsolute: (path) => invoke("is_absolute", { path: path }),
}));
