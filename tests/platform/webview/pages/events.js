import { bridge, outcome, finish } from "/harness.js";

const seen = [];
const id = await bridge.listen("status", (payload) => seen.push({ status: payload }));
await bridge.listen("test/echo", (payload) => seen.push({ echo: payload }));
seen.push({ prepare: await outcome("prepare") });
await bridge.invoke("plugin:event|emit", { event: "test/echo", payload: { n: 1 } });
await bridge.unlisten("status", id);
seen.push({ second: await outcome("prepare") });
await finish({ seen });
