// The role dialog's rules: its mode, the confirm button's label and state, what the
// contact fields save, and where sectors are added.
import { formatPhoneForDisplay } from '../phone/phone';
import { OPERATIONS_ROLE, ROOT_ROLE } from '../mission/catalogue/orgRoles';
import type { OrgNodeView } from './chartLayout';
import type { PickedLeader } from './leaders';

export type RoleDialogMode = 'readonly' | 'view' | 'delegate';

export const roleDialogMode = (readOnly: boolean, node: OrgNodeView | undefined): RoleDialogMode =>
  readOnly ? 'readonly' : node?.leader !== undefined ? 'view' : 'delegate';

/** The leader choice made in this dialog: none yet, a new name being typed, or an entry. */
export type LeaderChoice =
  { kind: 'none' } | { kind: 'new'; text: string } | { kind: 'picked'; leader: PickedLeader };

export type ConfirmLabel = 'save' | 'delegate' | 'redelegate';

export function confirmLabel(
  mode: RoleDialogMode,
  role: string,
  choice: LeaderChoice
): ConfirmLabel {
  if (role === ROOT_ROLE) return 'save';
  if (mode === 'delegate') return 'delegate';
  return choice.kind === 'none' ? 'save' : 'redelegate';
}

/** Whether saving the contact would write anything (trimmed, absent counts as empty). */
export function contactDiffers(
  node: OrgNodeView | undefined,
  contact: { phone: string; email: string }
): boolean {
  return (
    contact.phone.trim() !== (node?.phone ?? '').trim() ||
    contact.email.trim() !== (node?.email ?? '').trim()
  );
}

/** The stored number when the input still shows exactly its formatted form, else the input. */
export function phoneToSave(
  input: string,
  stored: string | undefined,
  tenantCountry: string | undefined
): string {
  if (stored !== undefined && input === formatPhoneForDisplay(stored, tenantCountry)) return stored;
  return input;
}

export interface ConfirmInputs {
  mode: RoleDialogMode;
  choice: LeaderChoice;
  node: OrgNodeView | undefined;
  contact: { phone: string; email: string };
  /** The field conflict tracker's verdict; true when there is no tracker. */
  trackerAllows: boolean;
}

export function confirmEnabled(c: ConfirmInputs): boolean {
  if (c.mode === 'readonly' || !c.trackerAllows) return false;
  if (c.choice.kind === 'new') return c.choice.text.trim() !== '';
  if (c.choice.kind === 'picked') return true;
  return c.mode === 'view' && contactDiffers(c.node, c.contact);
}

/** Sectors are added on operations once it has a leader, else on the root. */
export function canAddSector(
  role: string,
  mode: RoleDialogMode,
  operationsDelegated: boolean
): boolean {
  if (mode === 'readonly') return false;
  if (role === OPERATIONS_ROLE) return operationsDelegated;
  return role === ROOT_ROLE && !operationsDelegated;
}

export const canRemove = (role: string, mode: RoleDialogMode): boolean =>
  mode === 'view' && role !== ROOT_ROLE;
