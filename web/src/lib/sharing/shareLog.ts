// The share page's log lines, with every share-link token redacted.
import { redactShareTokens } from '../mission/sync/redact';

export function logShareFailure(text: string, error: unknown): void {
  const safe =
    error instanceof Error
      ? redactShareTokens({ name: error.name, message: error.message })
      : redactShareTokens(error);
  console.error(`[share] ${text}`, safe);
}
