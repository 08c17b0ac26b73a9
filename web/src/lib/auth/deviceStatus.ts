// The waiting pages' one check: the signed GET "/api/device", its status and body
// (an unreadable body reads as nothing).
import { apiUrl } from '../app/apiOrigin';
import { signedFetch } from './signedFetch';

export async function fetchDeviceStatus(): Promise<{ status: number; body: unknown }> {
  const response = await signedFetch(apiUrl('/device'), { method: 'GET' });
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  return { status: response.status, body };
}
