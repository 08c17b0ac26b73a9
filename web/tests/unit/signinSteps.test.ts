import { Buffer } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CodeEntry, RESEND_AFTER_MS } from '../../src/lib/auth/codeEntry.svelte';
import type { CodeLoginResult } from '../../src/lib/auth/enrollment';
import { KioskSwitch } from '../../src/lib/auth/kioskSwitch';
import { Poller } from '../../src/lib/auth/poller';
import {
  cleanAccessCode,
  codeDigits,
  feuerError,
  initialEmail,
  insertsDigit,
  isSafeRedirect,
  readDeviceApproval,
  readPersonApproval,
  readResolution,
  registrationStep,
  retryAfterSeconds
} from '../../src/lib/auth/signinSteps';

describe('the access code', () => {
  it.each([
    ['ab-12 cd34', 'AB12CD34'],
    ['ab-12 cd', 'AB12CD'],
    ['æøå 12', '12'],
    ['٣٤ab', 'AB']
  ])('%s → %s', (typed, kept) => expect(cleanAccessCode(typed)).toBe(kept));
});

describe('the code field', () => {
  it.each([
    ['12 34-56 78', '123456'],
    ['abc', ''],
    ['١٢٣٤٥٦', ''],
    ['12３4', '124']
  ])('%s keeps %s', (text, kept) => expect(codeDigits(text)).toBe(kept));
  it.each([
    ['a', false],
    ['a1', true],
    ['５', false],
    [null, true]
  ])('an insertion of %s enters: %s', (data, enters) => expect(insertsDigit(data)).toBe(enters));
});

describe('the code resolution', () => {
  it.each([
    [
      { type: 'tenant', display_name: 'Org' },
      { kind: 'tenant', tenantName: 'Org', autoApprove: false }
    ],
    [
      { type: 'tenant', display_name: 'Org', auto_approve: true },
      { kind: 'tenant', tenantName: 'Org', autoApprove: true }
    ],
    [{ type: 'tenant', display_name: 'Org', auto_approve: 'yes' }, { kind: 'invalid' }],
    [{ type: 'tenant', display_name: 7 }, { kind: 'invalid' }],
    [
      { type: 'invite', invite_id: 'i', tenant_name: 'Org', device_name: 'B-2' },
      { kind: 'invite', inviteId: 'i', tenantName: 'Org', deviceName: 'B-2' }
    ],
    [{ type: 'invite', invite_id: 1, tenant_name: 'Org', device_name: 'B-2' }, { kind: 'invalid' }],
    [{ type: 'other' }, { kind: 'invalid' }],
    [null, { kind: 'invalid' }],
    ['tenant', { kind: 'invalid' }]
  ])('%j', (answer, resolution) => expect(readResolution(answer)).toEqual(resolution));
});

describe('the registration answer', () => {
  it.each([
    [{ status: 'pending' }, false, 'tenant', 'waiting'],
    [{ status: 'pending_approval' }, true, 'tenant', 'waiting'],
    [{ status: 'pending_approval' }, false, 'email', 'email-waiting'],
    [{ status: 'approved' }, false, 'tenant', 'done'],
    [{ status: 'active' }, true, 'tenant', 'done'],
    [{ status: 'active' }, false, 'tenant', 'success'],
    [{}, false, 'tenant', 'success'],
    [{ status: 1 }, true, 'tenant', 'done']
  ] as const)('%j auto=%s flow=%s → %s', (answer, auto, flow, step) =>
    expect(registrationStep(answer, auto, flow)).toBe(step)
  );
});

describe('the waiting pages', () => {
  it.each([
    [200, { status: 'revoked' }, { kind: 'revoked' }],
    [200, { status: 'approved' }, { kind: 'approved' }],
    [
      200,
      { status: 'pending', admin_names: ['Ada'], show_retry: true },
      { kind: 'pending', adminNames: ['Ada'], showRetry: true }
    ],
    [200, { status: 'pending' }, { kind: 'pending', adminNames: undefined, showRetry: false }],
    [
      200,
      { status: 'pending', admin_names: [1], show_retry: 'true' },
      { kind: 'pending', adminNames: undefined, showRetry: false }
    ],
    [200, { status: 'unknown' }, { kind: 'stop', failure: 'load' }],
    [500, { status: 'approved' }, { kind: 'stop', failure: 'load' }],
    [200, undefined, { kind: 'stop', failure: 'load' }]
  ])('organisation code: %s %j', (status, body, step) =>
    expect(readDeviceApproval(status, body)).toEqual(step)
  );

  const admins = [{ name: 'Ada', email: 'ada@x' }];
  it.each([
    [
      200,
      { user: { tenants: [{ tenant_name: 'Org', admins, status: 'approved' }] } },
      { kind: 'approved', tenantName: 'Org', admins }
    ],
    [
      200,
      { user: { tenants: [{ tenant_name: 'Org', admins, status: 'pending' }] } },
      { kind: 'waiting', tenantName: 'Org', admins }
    ],
    [200, { user: { tenants: [] } }, { kind: 'waiting' }],
    [200, { status: 'approved' }, { kind: 'approved' }],
    [200, { status: 'pending' }, { kind: 'waiting' }],
    [200, { user: { tenants: 'x' }, status: 'approved' }, { kind: 'approved' }],
    [401, {}, { kind: 'stop', failure: 'load' }]
  ])('e-mail: %s %j', (status, body, step) =>
    expect(readPersonApproval(status, body)).toEqual(step)
  );
});

describe('the FeuerSoftware errors', () => {
  it.each([
    ['feuer_state_invalid', 'expired'],
    ['feuer_no_org', 'no_org'],
    ['feuer_org_mismatch', 'org_mismatch'],
    ['feuer_access_revoked', 'access_revoked'],
    ['something_else', 'failed'],
    [undefined, 'failed']
  ])('%s → %s', (code, text) => expect(feuerError(code)).toBe(text));

  it.each([
    ['https://feuer.example/authorize?x=1', true],
    ['http://127.0.0.1:8080/feuer/authorize', true],
    ['http://localhost:1/a', true],
    ['http://feuer.example/authorize', false],
    ['javascript:alert(1)', false],
    ['data:text/html,x', false],
    ['/relative', false],
    [42, false]
  ])('the sign-in address %s is followed: %s', (address, safe) =>
    expect(isSafeRedirect(address)).toBe(safe)
  );
});

describe('the address from the query', () => {
  const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64url');
  it.each(['a@b.test', 'jørgen@brann.no', 'ünïcødé@例え.jp', 'x+y@z.test'])('e of %s', (address) =>
    expect(initialEmail(new URLSearchParams({ e: b64(address) }))).toBe(address)
  );
  it('falls back to email when e does not decode, and then to empty', () => {
    expect(initialEmail(new URLSearchParams({ e: '%%%', email: 'a@b.test' }))).toBe('a@b.test');
    expect(
      initialEmail(new URLSearchParams({ e: b64('\u00ff').slice(0, 1) + '_', email: 'c@d' }))
    ).toBe('c@d');
    expect(initialEmail(new URLSearchParams())).toBe('');
  });
});

describe('retry_after', () => {
  it.each([
    [30, 30],
    [3600, 3600],
    [3601, undefined],
    [0, undefined],
    [-5, undefined],
    [1.5, undefined],
    ['30', undefined],
    [Number.NaN, undefined],
    [null, undefined]
  ])('%s → %s', (value, seconds) => expect(retryAfterSeconds(value)).toBe(seconds));
});

describe('timers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('flips the kiosk mode on the fifth click within the rhythm, not after a pause', () => {
    const flips: number[] = [];
    const kiosk = new KioskSwitch(() => flips.push(Date.now()));
    for (let i = 0; i < 4; i += 1) {
      kiosk.click();
      vi.advanceTimersByTime(1499);
    }
    kiosk.click();
    expect(flips).toHaveLength(1);
    for (let i = 0; i < 4; i += 1) kiosk.click();
    vi.advanceTimersByTime(1500);
    kiosk.click();
    expect(flips).toHaveLength(1);
    kiosk.dispose();
  });

  function entry(answers: (CodeLoginResult | Error)[]) {
    const sent: string[] = [];
    const accepted: unknown[] = [];
    let focused = 0;
    const e = new CodeEntry({
      verify: async (code) => {
        sent.push(code);
        const next = answers.shift()!;
        if (next instanceof Error) throw next;
        return next;
      },
      accepted: async (r) => void accepted.push(r),
      resend: async () => ({}),
      sendSms: async () => ({ sent: false }),
      focus: () => (focused += 1)
    });
    return { e, sent, accepted, focused: () => focused };
  }

  it('counts a rate limit down by the second, empties and disables the field', async () => {
    const { e, sent } = entry([{ ok: false, error_code: 'rate_limited', retry_after: 30 }]);
    e.input('123456');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(['123456']);
    expect([e.code, e.wait, e.disabled, e.error]).toEqual([
      '',
      30,
      true,
      { kind: 'rate_limited', seconds: 30 }
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(e.wait).toBe(29);
    e.input('654321');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(29000);
    expect([e.wait, e.disabled]).toEqual([0, false]);
    e.dispose();
  });

  it('starts no countdown from a retry_after that is no whole number of seconds', async () => {
    const { e } = entry([{ ok: false, error_code: 'rate_limited', retry_after: 'soon' }]);
    e.input('123456');
    await vi.advanceTimersByTimeAsync(0);
    expect([e.wait, e.disabled, e.error]).toEqual([
      0,
      false,
      { kind: 'rate_limited', seconds: undefined }
    ]);
    e.dispose();
  });

  it('keeps the digits after a failure without answer and checks them again only after an edit', async () => {
    const { e, sent, accepted } = entry([
      new Error('offline'),
      { ok: true, has_name: true, status: 'approved', tenant_id: 't' }
    ]);
    e.input('123456');
    await vi.advanceTimersByTimeAsync(60000);
    expect([sent, e.code, e.error]).toEqual([['123456'], '123456', { kind: 'network' }]);
    e.input('12345');
    e.input('123456');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(['123456', '123456']);
    expect(accepted).toHaveLength(1);
    e.dispose();
  });

  it('shows the resend line after 30 s and the SMS error for a code not sent', async () => {
    const { e } = entry([]);
    await vi.advanceTimersByTimeAsync(RESEND_AFTER_MS - 1);
    expect(e.resendShown).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(e.resendShown).toBe(true);
    await e.resend();
    expect(e.resendState).toBe('sent');
    await vi.advanceTimersByTimeAsync(3000);
    expect(e.resendState).toBe('idle');
    await e.sendSms();
    expect(e.smsState).toBe('error');
    e.dispose();
  });

  it('polls until a check says stop, then only once more on request', async () => {
    const steps: ('continue' | 'stop')[] = ['continue', 'stop', 'continue'];
    let checks = 0;
    const poll = new Poller(async () => {
      checks += 1;
      return steps.shift() ?? 'continue';
    }, 5000);
    poll.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect([checks, poll.stopped]).toEqual([2, true]);
    await vi.advanceTimersByTimeAsync(50000);
    expect(checks).toBe(2);
    await poll.once();
    await vi.advanceTimersByTimeAsync(50000);
    expect(checks).toBe(3);
    poll.start();
    await vi.advanceTimersByTimeAsync(50000);
    expect(checks).toBe(3);
  });
});
