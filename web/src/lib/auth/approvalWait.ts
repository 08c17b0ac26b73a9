// The steps the pages that wait for an administrator's approval share.
import { navigate as goto } from './navigate';
import { enrollmentStore } from './enrollmentStore.svelte';
import { fetchDeviceStatus } from './deviceStatus';
import { clearEnrollmentState } from '#lib/config/records';
import { ClockSkewError } from '#lib/requests/reachability';

/** Fetches the device's status and reads it; a failure is logged and gives its text. */
export async function checkApproval<Step>(
  read: (status: number, body: unknown) => Step,
  texts: { clockSkew: () => string; failed: () => string }
): Promise<{ step: Step } | { error: string }> {
  try {
    const { status, body } = await fetchDeviceStatus();
    return { step: read(status, body) };
  } catch (failure) {
    console.log('Error checking approval status:', failure);
    return { error: failure instanceof ClockSkewError ? texts.clockSkew() : texts.failed() };
  }
}

/** Once approved: clears the enrollment state and goes where the sign-in began. */
export async function leaveApproved(forget?: () => Promise<void>): Promise<void> {
  const target = enrollmentStore.takeReturnTarget();
  await forget?.();
  await clearEnrollmentState();
  try {
    await goto(target, { replaceState: true });
  } catch (failure) {
    console.log('Navigation after approval failed:', failure);
  }
}
