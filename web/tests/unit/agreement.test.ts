import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import type { AdminAnswer, AdminApi } from '../../src/lib/admin/adminApi';
import { AgreementPage } from '../../src/lib/agreement/agreementPage.svelte';
import {
  barEnabled,
  documentHashes,
  safeHref,
  safePdfName,
  sourceLine,
  stepKind
} from '../../src/lib/agreement/documents';
import { addDays, addMonths, formatPrice, parseCalendarDate } from '../../src/lib/agreement/quote';

const quoteModule = fileURLToPath(new URL('../../src/lib/agreement/quote.ts', import.meta.url));

describe('quote', () => {
  it.each([
    [150000, 'nb', 0],
    [150050, 'nb', 2],
    [150000, 'en', 0],
    [99, 'da', 2]
  ])('%i minor units in %s show %i decimals', (minor, lang, digits) => {
    const tag = lang === 'nb' ? 'nb-NO' : lang === 'da' ? 'da-DK' : 'en-US';
    const oracle = new Intl.NumberFormat(tag, {
      style: 'currency',
      currency: 'NOK',
      minimumFractionDigits: digits,
      maximumFractionDigits: digits
    }).format(minor / 100);
    expect(formatPrice(minor, 'NOK', lang)).toBe(oracle);
  });

  it.each([
    ['2025-01-31', 1, '2025-03-03'],
    ['2026-01-01', 12, '2027-01-01'],
    ['2024-02-29', 12, '2025-03-01']
  ])('%s plus %i months is %s', (start, n, end) => {
    const d = addMonths(parseCalendarDate(start)!, n);
    expect(`${d.year}-${String(d.month).padStart(2, '0')}-${String(d.day).padStart(2, '0')}`).toBe(
      end
    );
  });

  it('a day back crosses month and year ends; impossible dates do not read', () => {
    expect(addDays(parseCalendarDate('2027-01-01')!, -1)).toEqual({
      year: 2026,
      month: 12,
      day: 31
    });
    expect(parseCalendarDate('2026-02-30')).toBeUndefined();
    expect(parseCalendarDate('26-1-1')).toBeUndefined();
  });

  // The calendar dates must not move with the machine's time zone.
  it.each(['America/Los_Angeles', 'Pacific/Auckland'])('dates under TZ=%s', (tz) => {
    const script = `
      const q = await import(${JSON.stringify(quoteModule)});
      const quote = { monthly_price_minor: 150000, currency: 'NOK', period_start: '2026-01-01',
        period_end: '2027-01-01', price_locked_months: 12 };
      const oracle = (lang, y, mo, d) => new Intl.DateTimeFormat(lang, { dateStyle: 'long',
        timeZone: 'UTC' }).format(Date.UTC(y, mo - 1, d));
      const out = {};
      for (const [lang, tag] of [['en', 'en-US'], ['nb', 'nb-NO'], ['da', 'da-DK']]) {
        const v = q.quoteView(quote, lang);
        out[lang] = [v.period === oracle(tag, 2026, 1, 1) + ' – ' + oracle(tag, 2026, 12, 31),
          v.lockedThrough === oracle(tag, 2026, 12, 31),
          q.longDate(q.addMonths(q.parseCalendarDate('2025-01-31'), 1), lang) === oracle(tag, 2025, 3, 3)];
      }
      console.log(JSON.stringify(out));`;
    const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], {
      env: { ...process.env, TZ: tz },
      encoding: 'utf8'
    });
    expect(JSON.parse(out)).toEqual({
      en: [true, true, true],
      nb: [true, true, true],
      da: [true, true, true]
    });
  });
});

describe('documents', () => {
  it.each([
    [
      { URL: 'https://x.test/a', Text: 'See the terms here', Link: 'terms' },
      ['See the ', 'terms', ' here']
    ],
    [{ URL: 'https://x.test/a', Text: 'See the terms', Link: 'rules' }, ['', 'See the terms', '']],
    [{ Text: 'no address' }, undefined]
  ])('source %o', (source, parts) => {
    const line = sourceLine(source);
    expect(line ? [line.before, line.link, line.after] : undefined).toEqual(parts);
  });

  it('only http(s) addresses are links', () => {
    expect(safeHref('javascript:alert(1)')).toBeUndefined();
    expect(safeHref('data:text/html,x')).toBeUndefined();
    expect(safeHref('http://x.test/')).toBe('http://x.test/');
    expect(sourceLine({ URL: 'javascript:alert(1)', Text: 'x' })!.href).toBeUndefined();
  });

  it.each([
    ['Agreement 2026.pdf', 'Agreement 2026.pdf'],
    ['../../etc/passwd', '_._etc_passwd.pdf'],
    ['a/b\\c.pdf', 'a_b_c.pdf'],
    ['bad\u0000\u001fname\n.pdf', 'badname.pdf'],
    ['', 'agreement.pdf'],
    [undefined, 'agreement.pdf'],
    ['..', 'agreement.pdf']
  ])('file name %j is saved as %j', (given, safe) => expect(safePdfName(given)).toBe(safe));

  it('steps and progress bars', () => {
    expect([0, 1, 2, 3, 4].map((s) => stepKind(s, 2))).toEqual([
      'quote',
      'details',
      'document',
      'document',
      'sign'
    ]);
    expect(stepKind(2, 0)).toBe('sign');
    // From step 0 or 1 documents and confirmation stay closed even when visited.
    expect(barEnabled(3, 1, 4, 2)).toBe(false);
    expect(barEnabled(0, 1, 4, 2)).toBe(true);
    expect(barEnabled(3, 4, 4, 2)).toBe(true);
    expect(barEnabled(4, 2, 3, 2)).toBe(false);
    expect(documentHashes([])).toEqual({});
  });
});

const doc = (id: string, sha: string) => ({ ID: id, Title: id, HTML: `<p>${id}</p>`, SHA256: sha });

function signingBackend() {
  let documents = [doc('a', '1'), doc('b', '2')];
  let signed = false;
  const calls: string[] = [];
  const request = () => ({
    signing_request_id: 'r1',
    can_sign: !signed,
    fields: { customer_name: 'C', purchaser_name: 'P', purchaser_title: '', purchaser_phone: '' },
    documents,
    ...(signed ? { signed: { signed_at: '2026-03-01T10:00:00Z' } } : {})
  });
  const api = {
    get: async (path: string) => {
      calls.push(`GET ${path}`);
      if (path === '/tenants/t/agreement')
        return { _status: 200, status: 'pending', can_view: true, signing_request_id: 'r1' };
      return { _status: 200, ...request() };
    },
    post: async (path: string, body: { document_hashes: Record<string, string> }) => {
      calls.push(`POST ${path} ${JSON.stringify(body.document_hashes)}`);
      if (body.document_hashes.b !== documents[1]?.SHA256) return { _status: 409 };
      signed = true;
      return { _status: 200 };
    }
  } as unknown as AdminApi;
  return {
    api,
    calls,
    change: () => (documents = [doc('a', '1'), doc('b', '3')])
  };
}

describe('signing', () => {
  const env = (api: AdminApi, fetchPdf = vi.fn()) => ({ api, fetchPdf, afterRedraw: () => {} });

  it('a document changed before signing restarts at the first document with its text', async () => {
    const backend = signingBackend();
    const page = new AgreementPage(env(backend.api));
    await page.load('t');
    expect(page.wizard).toBe(true);
    page.title = ' Chief ';
    page.phone = '41234567';
    await page.detailsNext();
    expect([page.step, page.furthest]).toEqual([2, 2]);
    expect(backend.calls).toContain(
      'GET /signing-requests/r1?purchaser_title=Chief&purchaser_phone=41234567'
    );
    backend.change();
    page.confirmed = true;
    await page.sign();
    expect(page.documentsChanged).toBe(true);
    expect([page.step, page.furthest, page.confirmed]).toEqual([2, 2, false]);
    expect(page.request!.documents[1]!.SHA256).toBe('3');
    await page.sign();
    expect(page.request!.signed).toBeDefined();
    expect(page.wizard).toBe(false);
    expect(page.documentsChanged).toBe(false);
  });

  it('missing details stop both the details step and signing', async () => {
    const backend = signingBackend();
    const page = new AgreementPage(env(backend.api));
    await page.load('t');
    await page.detailsNext();
    expect(page.detailsError).toBe('missing');
    await page.sign();
    expect(page.signError).toBe('missing');
    expect(backend.calls.some((c) => c.startsWith('POST'))).toBe(false);
  });

  it('two fast previews make one PDF, typed as a PDF even when answered as HTML', async () => {
    let answer: (r: Response) => void = () => {};
    const fetchPdf = vi.fn(() => new Promise<Response>((resolve) => (answer = resolve)));
    const page = new AgreementPage(env(signingBackend().api, fetchPdf));
    await page.load('t');
    const blobs: Blob[] = [];
    const first = page.producePdf(
      (b) => blobs.push(b),
      () => {}
    );
    const second = page.producePdf(
      (b) => blobs.push(b),
      () => {}
    );
    answer(new Response('<script>alert(1)</script>', { headers: { 'Content-Type': 'text/html' } }));
    await Promise.all([first, second]);
    expect(fetchPdf).toHaveBeenCalledTimes(1);
    expect(blobs.map((b) => b.type)).toEqual(['application/pdf']);
  });

  it.each([
    [{ status: 'trial' }, 'trial'],
    [{ status: 'signed', can_view: false, signed_by_name: 'Kari' }, 'signed_other'],
    [{ status: 'pending', can_view: false }, 'not_signer'],
    [{ _status: 500 }, 'failed']
  ])('status %o shows %s', async (status, shown) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const api = {
      get: async () => ({ _status: 200, ...status }) as AdminAnswer
    } as unknown as AdminApi;
    const page = new AgreementPage(env(api));
    await page.load('t');
    const what = page.trial ? 'trial' : page.failed ? 'failed' : page.notice?.kind;
    expect(what).toBe(shown);
    expect(page.loading).toBe(false);
  });
});
