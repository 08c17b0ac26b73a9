// Invitation codes, as the page and the service claim them: resolve a code, then
// claim it once with a new device key. Tests add the codes ("POST /_test/invites"), and
// so does the administration API's shared-device invitation: one book of both, so a
// claimed code leaves the administrator's list and its device bears the invited name.
import { parseObject, sendJson } from './http.ts';
import { isP256Jwk } from './model.ts';
import type { Model } from './model.ts';
import type { RouteModule } from './routes.ts';

export type Invite = {
  code: string;
  type: string; // "invite"; other types resolve but cannot be claimed
  tenant_id: string;
  tenant_name: string | null;
  device_name: string | null;
  invite_id?: string; // "invite-CODE" when absent
  expires_at?: string; // shared-device invitations of the administration API
};

export const inviteIdOf = (invite: Invite): string => invite.invite_id ?? `invite-${invite.code}`;

const optionalText = (value: unknown): string | null => (typeof value === 'string' ? value : null);

// The codes tests and the local run's demo data added, and those already claimed.
export class InviteBook {
  invites = new Map<string, Invite>();
  claimed = new Set<string>();

  reset(): void {
    this.invites.clear();
    this.claimed.clear();
  }

  add(invite: Invite): void {
    this.invites.set(invite.code, invite);
  }

  // The tenant's invitations that can still be claimed, in the order they were added.
  open(tenant_id: string): Invite[] {
    return [...this.invites.values()].filter(
      (i) => i.tenant_id === tenant_id && i.type === 'invite' && !this.claimed.has(i.code)
    );
  }
}

// `otherCode` answers codes that are no invitation (the organisation codes), or null.
export function inviteRoutes(
  model: Model,
  book: InviteBook,
  otherCode: (code: string) => object | null = () => null
): RouteModule {
  const { invites, claimed } = book;
  const notFound = { error: 'unknown_code', message: 'code not found' };

  return {
    name: 'invites',
    reset: () => book.reset(),
    controls: [
      {
        method: 'POST',
        path: 'invites',
        handle: ({ input, res }) => {
          if (
            typeof input.code !== 'string' ||
            input.code === '' ||
            typeof input.tenant_id !== 'string'
          ) {
            return sendJson(res, 400, { error: 'code and tenant_id are required' });
          }
          invites.set(input.code, {
            code: input.code,
            type: typeof input.type === 'string' ? input.type : 'invite',
            tenant_id: input.tenant_id,
            tenant_name: optionalText(input.tenant_name),
            device_name: optionalText(input.device_name)
          });
          sendJson(res, 200, { ok: true });
        }
      }
    ],
    routes: [
      {
        method: 'POST',
        path: '/open/auth/resolve',
        access: 'open',
        handle: ({ body, res }) => {
          const code = String(parseObject(body)?.code);
          const invite = invites.get(code);
          if (!invite) {
            const other = otherCode(code);
            return other ? sendJson(res, 200, other) : sendJson(res, 404, notFound);
          }
          if (claimed.has(invite.code)) return sendJson(res, 404, notFound);
          const { type, tenant_id, tenant_name, device_name } = invite;
          const invite_id = inviteIdOf(invite);
          sendJson(res, 200, { type, invite_id, tenant_id, tenant_name, device_name });
        }
      },
      {
        method: 'POST',
        path: '/open/auth/invite/claim',
        access: 'open',
        handle: ({ body, origin, res }) => {
          const input = parseObject(body);
          if (!input)
            return sendJson(res, 400, { error: 'bad_request', message: 'body is not JSON' });
          const invite = invites.get(String(input.code));
          if (!invite || invite.type !== 'invite') return sendJson(res, 404, notFound);
          // Invitation codes are single-use.
          if (claimed.has(invite.code)) {
            return sendJson(res, 409, { error: 'already_claimed', message: 'code already used' });
          }
          if (!isP256Jwk(input.pubkey_jwk)) {
            return sendJson(res, 400, {
              error: 'bad_key',
              message: 'pubkey_jwk must be a P-256 JWK'
            });
          }
          claimed.add(invite.code);
          const device = model.registerDevice(input.pubkey_jwk, origin, {
            tenant_id: invite.tenant_id,
            ownership: 'shared',
            status: 'active',
            key_kind: optionalText(input.key_kind),
            user_name: invite.device_name
          });
          sendJson(res, 200, {
            credential_id: device.credential_id,
            tenant_id: invite.tenant_id,
            status: 'active'
          });
        }
      }
    ]
  };
}
