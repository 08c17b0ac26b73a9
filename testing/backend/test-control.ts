// The double's test-control endpoints as its own tests call them: GET without a
// body, POST with one; anything but 200 fails the test with the answer's text.
import assert from 'node:assert/strict';

export async function callControl(origin: string, path: string, body?: unknown): Promise<any> {
  const response = await fetch(`${origin}/_test/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  assert.equal(response.status, 200, await response.clone().text());
  return response.json();
}
