// Stands in for the launcher page until it is built: shows the answers of the start-up calls and
// every event as lines of text.
const log = document.getElementById("log");
const line = (text) => { log.textContent += text + "\n"; };
const bridge = window.ambrelBridge;

const call = async (command, args = {}) => {
  try {
    line(`${command}: ${JSON.stringify(await bridge.invoke(command, args))}`);
  } catch (error) {
    line(`${command} failed: ${error}`);
  }
};

for (const event of ["status", "progress"]) {
  await bridge.listen(event, (payload) => line(`event ${event}: ${JSON.stringify(payload)}`));
}
await call("plugin:app|version");
await call("get_settings");
await call("server_status");
await call("prepare");
