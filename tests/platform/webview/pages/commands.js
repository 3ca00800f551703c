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
results.before = before;
results.after = await bridge.invoke("test_window");
await finish(results);
