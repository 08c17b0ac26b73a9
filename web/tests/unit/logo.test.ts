import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { LOGO_DATA_URL } from '../../src/lib/ui/logo';

describe('the built-in logo', () => {
  it('is the drawing of /logo.svg, without layout whitespace and with single quotes', () => {
    const prefix = 'data:image/svg+xml,';
    expect(LOGO_DATA_URL.startsWith(prefix)).toBe(true);
    const file = readFileSync(new URL('../../static/logo.svg', import.meta.url), 'utf8')
      .replace(/>\s+</g, '><')
      .trim()
      .replace(/"/g, "'");
    expect(decodeURIComponent(LOGO_DATA_URL.slice(prefix.length))).toBe(file);
  });
});
