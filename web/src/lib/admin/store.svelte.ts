// The admin store: the signed-in person's tenants and scopes from GET /me, and the
// tenant the current page is about. One per loaded page, shared by every admin page.
import type { AdminApi } from './adminApi';

export interface AdminTenant {
  tenant_id: string;
  tenant_name: string;
  scopes: string[];
}

export interface AdminMe {
  tenants: AdminTenant[];
  is_super_user?: boolean;
}

const hasAdmin = (tenant: AdminTenant) =>
  Array.isArray(tenant.scopes) && tenant.scopes.includes('admin');

/** The tenant a page is about: the chosen one, else a default as told below. */
export function pickTenant(
  data: AdminMe | undefined,
  selectedId: string | undefined
): AdminTenant | undefined {
  const tenants = data?.tenants ?? [];
  if (tenants.length === 0) return undefined;
  const chosen = tenants.find((t) => t.tenant_id === selectedId);
  if (chosen) return chosen;
  // A super user with several tenants chooses; with one there is nothing to choose.
  if (data!.is_super_user === true) return tenants.length === 1 ? tenants[0] : undefined;
  // The first tenant the person administers, so "/admin" never forwards to a refusal.
  return tenants.find(hasAdmin) ?? tenants[0];
}

/** Whether the person may not enter the tenant of the address (any tenant without one). */
export function isRefused(
  checked: boolean,
  data: AdminMe | undefined,
  tenantId: string | undefined
): boolean {
  if (!checked) return false;
  const tenants = data?.tenants ?? [];
  return !tenants.some((t) => hasAdmin(t) && (tenantId === undefined || t.tenant_id === tenantId));
}

export class AdminStore {
  data: AdminMe | undefined = $state(undefined);
  checked = $state(false);
  selectedTenantId: string | undefined = $state(undefined);
  selectedTenant: AdminTenant | undefined = $derived(pickTenant(this.data, this.selectedTenantId));
  #loads = 0;

  /** Fetches GET /me and takes the answer in; the newest load wins. Never rejects. */
  async load(api: AdminApi): Promise<void> {
    const number = ++this.#loads;
    let answer: Record<string, unknown>;
    try {
      answer = await api.get('/me');
    } catch (error) {
      answer = { error: error instanceof Error ? error.message : String(error) };
    }
    if (number !== this.#loads) return;
    this.data = Array.isArray(answer.tenants) ? (answer as unknown as AdminMe) : undefined;
    this.checked = true;
  }
}

export const adminStore = new AdminStore();

export const loadAdminMe = (api: AdminApi): Promise<void> => adminStore.load(api);

/** Raised by the agreement page while it shows an agreement that can be signed. */
export const agreementSigningMode = $state({ on: false });
