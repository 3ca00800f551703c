import { bridge, outcome, finish } from "/harness.js";

const before = await bridge.invoke("test_window");
const results = {
  settings: await outcome("get_settings"),
  unknown: await outcome("no_such_command"),
  version: await outcome("plugin:app|version"),
  updater: await outcome("plugin:updater|check"),
  close: await outcome("plugin:window|close"),
  setSize: await outcome("plugin:window|set_size", { value: { Logical: { width: 300, height: 300 } } }),
  menu: await outcome("plugin:menu|new"),
  badEvent: await outcome("plugin:event|listen", { event: "no spaces" }),
  noEvent: await outcome("plugin:event|listen", {}),
  eventNotText: await outcome("plugin:event|emit", { event: 5 }),
  noEventId: await outcome("plugin:event|unlisten", { event: "ready" }),
  eventIdNotNumber: await outcome("plugin:event|unlisten", { event: "ready", eventId: "x" }),
  argsNotObject: await outcome("plugin:app|version", [1]),
};

// Calls named by anything but a text. Each settles before a call made after it has had its
// answer, and none is handed to the native side.
const handler = window.webkit.messageHandlers.ambrelBridge;
const posted = [];
handler.postMessage = (message) => {
  posted.push(message);
  return Object.getPrototypeOf(handler).postMessage.call(handler, message);
};
const unnamed = [123, undefined, { command: "get_settings" }].map((name) => outcome(name));
results.unnamedPosted = posted.length;
delete handler.postMessage;
const later = outcome("plugin:app|version").then(() => "still pending after a later call's answer");
results.unnamed = await Promise.all(unnamed.map((call) => Promise.race([call, later])));
results.before = before;
results.after = await bridge.invoke("test_window");
await finish(results);
