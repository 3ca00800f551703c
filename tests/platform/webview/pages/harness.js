// Shared by the test pages: runs a page's checks and hands the results to the test.
export const bridge = window.ambrelBridge;

export const outcome = async (command, args = {}) => {
  try {
    return { ok: await bridge.invoke(command, args) };
  } catch (error) {
    return { error: String(error) };
  }
};

export const until = async (condition) => {
  for (let i = 0; i < 500; i++) {
    if (await condition()) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return false;
};

export const finish = async (results) => {
  await bridge.invoke("test_report", { results });
};
