// What the share page needs of the mission model.
export interface ShareModel {
  isReadOnly(): boolean;
  getDocumentAccess(): Promise<unknown>;
  updateDocumentUserScopes(userId: string, scopes: string[]): Promise<void>;
  updateDocumentTenantScope(tenantId: string, scope: 'none' | 'read' | 'write'): Promise<void>;
  listShareCandidates(tenantId: string): Promise<unknown[]>;
  getShareUrl(): Promise<string>;
  getDataSharing(): Promise<unknown>;
  answerDataSharing(answer: { share_gps: boolean }): Promise<void>;
}

export interface Candidate {
  tenant_id: string;
  display_name: string;
}

export function readCandidates(list: unknown[]): Candidate[] {
  return list
    .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null)
    .filter((c) => typeof c['tenant_id'] === 'string' && c['tenant_id'] !== '')
    .map((c) => ({
      tenant_id: c['tenant_id'] as string,
      display_name: typeof c['display_name'] === 'string' ? c['display_name'] : ''
    }));
}

export const ACCESS_RELOAD_MS = 5000;
export const COPIED_MS = 4000;
