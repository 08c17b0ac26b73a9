// The e-mail code page's state: the six-digit field, its automatic check, the rate
// limit's countdown, the resend line (after 30 s) and the SMS alternative.
import type { CodeLoginResult } from './enrollment';
import { codeDigits, EMAIL_CODE_LENGTH, retryAfterSeconds } from './signinSteps';

export const RESEND_AFTER_MS = 30000;
export const RESENT_SHOWN_MS = 3000;

export type CodeError =
  { kind: 'rate_limited'; seconds: number | undefined } | { kind: 'invalid' } | { kind: 'network' };

export interface CodeEntryTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const pageTimers: CodeEntryTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>)
};

export interface CodeEntryDeps {
  verify(code: string): Promise<CodeLoginResult>;
  /** Called with an accepted answer; the page goes on. */
  accepted(result: Extract<CodeLoginResult, { ok: true }>): Promise<void>;
  resend(): Promise<unknown>;
  sendSms(): Promise<{ sent?: unknown }>;
  focus(): void;
  timers?: CodeEntryTimers;
}

export class CodeEntry {
  code = $state('');
  checking = $state(false);
  armed = $state(true);
  wait = $state(0);
  error = $state<CodeError | undefined>();
  resendShown = $state(false);
  resendState = $state<'idle' | 'sending' | 'sent'>('idle');
  resendFailed = $state(false);
  smsState = $state<'idle' | 'sending' | 'sent' | 'error'>('idle');

  private readonly timers: CodeEntryTimers;
  private countdown: unknown;
  private handles: unknown[] = [];
  private disposed = false;

  constructor(private readonly deps: CodeEntryDeps) {
    this.timers = deps.timers ?? pageTimers;
    this.handles.push(this.timers.setTimeout(() => (this.resendShown = true), RESEND_AFTER_MS));
  }

  get disabled(): boolean {
    return this.checking || this.wait > 0;
  }

  /** The field's new text (after an input or a paste): its digits, at most six. */
  input(text: string): void {
    this.code = codeDigits(text);
    this.error = undefined;
    this.armed = true;
    void this.submitIfComplete();
  }

  private async submitIfComplete(): Promise<void> {
    if (this.code.length !== EMAIL_CODE_LENGTH || this.checking || !this.armed || this.wait > 0)
      return;
    this.checking = true;
    this.armed = false;
    this.error = undefined;
    let result: CodeLoginResult;
    try {
      result = await this.deps.verify(this.code);
    } catch {
      // No answer: the digits stay, and nothing is checked again until they change.
      if (this.disposed) return;
      this.error = { kind: 'network' };
      this.checking = false;
      return;
    }
    if (this.disposed) return;
    if (!result.ok) {
      const seconds = retryAfterSeconds(result.retry_after);
      if (seconds !== undefined) this.startCountdown(seconds);
      this.error =
        result.error_code === 'rate_limited'
          ? { kind: 'rate_limited', seconds }
          : { kind: 'invalid' };
      this.code = '';
      this.checking = false;
      this.deps.focus();
      return;
    }
    await this.deps.accepted(result);
  }

  private startCountdown(seconds: number): void {
    this.wait = seconds;
    if (this.countdown !== undefined) this.timers.clearInterval(this.countdown);
    this.countdown = this.timers.setInterval(() => {
      this.wait = Math.max(0, this.wait - 1);
      if (this.wait === 0) {
        this.timers.clearInterval(this.countdown);
        this.countdown = undefined;
        this.deps.focus();
      }
    }, 1000);
  }

  async resend(): Promise<void> {
    if (this.resendState !== 'idle') return;
    this.resendState = 'sending';
    this.resendFailed = false;
    try {
      await this.deps.resend();
    } catch {
      if (this.disposed) return;
      this.resendState = 'idle';
      this.resendFailed = true;
      return;
    }
    if (this.disposed) return;
    this.resendState = 'sent';
    this.code = '';
    this.error = undefined;
    this.armed = true;
    this.deps.focus();
    this.handles.push(this.timers.setTimeout(() => (this.resendState = 'idle'), RESENT_SHOWN_MS));
  }

  async sendSms(): Promise<void> {
    if (this.smsState === 'sending' || this.smsState === 'sent') return;
    this.smsState = 'sending';
    try {
      const answer = await this.deps.sendSms();
      if (this.disposed) return;
      this.smsState = answer.sent === false ? 'error' : 'sent';
    } catch {
      if (!this.disposed) this.smsState = 'error';
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const h of this.handles) this.timers.clearTimeout(h);
    if (this.countdown !== undefined) this.timers.clearInterval(this.countdown);
  }
}
