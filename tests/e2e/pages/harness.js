// Helpers for scenario pages: report results to the test server and call the page API.
(function () {
  function post(record) {
    return fetch('/result', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(record) });
  }
  // Calls a command through the page API and reports {call, resolved|rejected, value}; returns the value.
  async function call(command, args) {
    try {
      const value = await window.__CORVANE__.invoke(command, args);
      await post({ call: command, resolved: true, value: value === undefined ? null : value });
      return value;
    } catch (error) {
      await post({ call: command, rejected: true, value: error, type: typeof error });
      return undefined;
    }
  }
  window.e2e = {
    post: post,
    call: call,
    report: (record) => post(record),
    done: (extra) => post(Object.assign({ done: true }, extra || {})),
  };
})();
