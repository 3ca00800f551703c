import { bridge, outcome, finish } from "/harness.js";

const events = [];
await bridge.listen("test/bytes", (payload) => events.push(payload));
const results = {
  saveSettings: await outcome("save_settings", { settings: { ram_gb: 4, optional: {} } }),
  error: await outcome("test_bytes", { fail: true }),
  value: await outcome("test_bytes", { fail: false }),
  keyOfApp: await outcome("get_settings", { "\ud800": 1 }),
  keyOfPlugin: await outcome("plugin:app|version", { "\ud800": 1 }),
  valueOfApp: await outcome("save_settings", { settings: "\udc00" }),
  restart: await outcome("test_restart"),
};
results.events = events;
await finish(results);
