// Share-link tokens never reach a log line.

const TOKEN_MEMBERS = new Set(['link_token', 'linkToken', 'token']);
const JOIN_PATH = /(\/join\/)[^\s/?#"']+/g;

/** The text with every share-link token in a "/join/" path replaced. */
export const redactText = (text: string): string => text.replace(JOIN_PATH, '$1[redacted]');

/** A copy of the value with share-link tokens replaced, for logging. */
export function redactShareTokens(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return redactText(value);
  if (value === null || typeof value !== 'object' || depth > 8) return value;
  if (Array.isArray(value)) return value.map((v) => redactShareTokens(v, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] =
      TOKEN_MEMBERS.has(k) && typeof v === 'string'
        ? '[redacted]'
        : redactShareTokens(v, depth + 1);
  }
  return out;
}
