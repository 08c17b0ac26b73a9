// The machine's device API as the service and the desktop program call it: the
// removal check ("GET /api/device"), the logout that disables the credential, and
// the reporting loop's health reports and positions.
import { sendJson } from './http.ts';
import type { Model } from './model.ts';
import type { RouteModule } from './routes.ts';

export function serviceRoutes(model: Model): RouteModule {
  return {
    name: 'service',
    routes: [
      {
        method: 'GET',
        path: '/api/device',
        access: 'signed',
        handle: ({ caller, res }) => {
          const id = caller!.credential_id;
          const tenant_id =
            model.devices.get(id)?.tenant_id ?? model.credentials.get(id)?.tenant_id ?? null;
          sendJson(res, 200, { credential_id: id, tenant_id });
        }
      },
      {
        method: 'POST',
        path: '/api/logout',
        access: 'signed',
        handle: ({ caller, res }) => {
          const device = model.devices.get(caller!.credential_id);
          if (device) device.disabled = true;
          sendJson(res, 200, {});
        }
      },
      {
        method: 'POST',
        path: '/api/device/health',
        access: 'signed',
        handle: ({ res }) => sendJson(res, 200, { ok: true })
      },
      // Stored and assigned to the unit's resource; tests script the other
      // outcomes (unassigned, refused, invalid) as faults of the path.
      {
        method: 'POST',
        path: '/api/gps/samples',
        access: 'signed',
        handle: ({ res }) => sendJson(res, 200, { assigned: true })
      }
    ]
  };
}
