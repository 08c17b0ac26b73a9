// The guest join by share link: find or register the device's login, claim the link,
// open the mission. The page holds only the view; this module decides the steps.
import { isDemoMode } from '../app/apiOrigin';
import { trackPageview } from '../app/analytics';
import { getCurrentDeviceRecord } from '../auth/device';
import { registerGuestDevice } from '../auth/enrollment';
import { markDemoTutorialSeen } from '../config/records';
import { pageMissionApi } from '../mission/sync/missionApi';
import { smartGoto } from '../mission/pages/navigation';
import { ClockSkewError } from '../requests/reachability';

export const DEMO_GUEST_NAME = 'Demodeltager';

export interface JoinEnvironment {
  isDemoMode(): boolean;
  hasCurrentRecord(): Promise<boolean>;
  markDemoTutorialSeen(): Promise<unknown>;
  registerGuestDevice(token: string, userName: string): Promise<unknown>;
  claimShareLink(token: string): Promise<{ document_id: string }>;
  go(path: string): Promise<void>;
  trackPageview(path: string): void;
}

export const pageJoinEnvironment: JoinEnvironment = {
  isDemoMode,
  hasCurrentRecord: async () => (await getCurrentDeviceRecord()) !== undefined,
  markDemoTutorialSeen: () => markDemoTutorialSeen(),
  registerGuestDevice: (token, name) => registerGuestDevice(token, name),
  claimShareLink: (token) => pageMissionApi().claimShareLink(token),
  go: (path) => smartGoto(path),
  trackPageview
};

/** Where the first step leaves the page: asking for a name, or on the way to the mission. */
export type JoinStart = 'name' | 'joined';

/** Steps 1 to 3 on opening: register in demo mode, ask for a name elsewhere, or claim. */
export async function startJoin(token: string, env: JoinEnvironment): Promise<JoinStart> {
  if (!token) throw new Error('No token provided');
  env.trackPageview('/join');
  if (!(await env.hasCurrentRecord())) {
    if (!env.isDemoMode()) {
      console.log('[Join] No credentials found, prompting for name');
      return 'name';
    }
    console.log('[Join] No credentials in demo mode, auto-registering as Demodeltager');
    await env.markDemoTutorialSeen();
    await env.registerGuestDevice(token, DEMO_GUEST_NAME);
  } else {
    console.log('[Join] Device already registered, proceeding to claim');
  }
  await claimAndOpen(token, env);
  return 'joined';
}

/** The name form's submit: a guest device under the trimmed name, then the claim. */
export async function joinWithName(
  token: string,
  name: string,
  env: JoinEnvironment
): Promise<void> {
  await env.registerGuestDevice(token, name.trim());
  console.log('[Join] Guest device registered successfully');
  await claimAndOpen(token, env);
}

async function claimAndOpen(token: string, env: JoinEnvironment): Promise<void> {
  console.log('[Join] Claiming share link');
  const { document_id } = await env.claimShareLink(token);
  console.log('[Join] Link claimed successfully, document_id:', document_id);
  await env.go(`/missions/${encodeURIComponent(document_id)}`);
}

/** The error view's text: the clock text for a skewed clock, the error's message, or none. */
export function joinErrorText(failure: unknown, clockSkew: string, unknown: string): string {
  if (failure instanceof ClockSkewError) return clockSkew;
  if (failure instanceof Error && failure.message) return failure.message;
  return unknown;
}
