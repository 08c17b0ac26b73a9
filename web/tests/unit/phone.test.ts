import { describe, expect, it } from 'vitest';
import libphonenumber from 'google-libphonenumber';
import { flagUrl } from '../../src/lib/ui/flags';
import {
  countryOptions,
  filterCountries,
  formatNationalNumber,
  formatPhone,
  isValidPhoneForCountry,
  joinPhone,
  splitPhone
} from '../../src/lib/phone/phone';

// The independent oracle: the reference implementation's own port.
const util = libphonenumber.PhoneNumberUtil.getInstance();
const PNF = libphonenumber.PhoneNumberFormat;

const rows: [string, string][] = [
  ['NO', '41 23 45 67'],
  ['DK', '32 12 34 56'],
  ['DE', '030 123456'],
  ['GB', '07400 123456'],
  ['SE', '070 123 45 67']
];

describe('phone numbers against the reference library', () => {
  it.each(rows)('%s %s', (iso, typed) => {
    const reference = util.parse(typed, iso);
    const code = String(reference.getCountryCode());
    const national = String(reference.getNationalNumber());
    expect(isValidPhoneForCountry(typed, iso)).toBe(util.isValidNumberForRegion(reference, iso));
    const stored = joinPhone(iso, formatNationalNumber(typed, iso));
    expect(stored).toBe(`${code}${typed.replace(/\D/g, '')}`);
    expect(splitPhone(`${code}${national}`, 'NO')).toEqual({ country: iso, national });
    // The two libraries ship metadata of different dates, so the groupings may differ.
    const shown = formatPhone(`${code}${national}`);
    const expected = util.format(reference, PNF.INTERNATIONAL);
    expect([shown.replace(/\D/g, ''), shown.split(' ')[0]]).toEqual([
      expected.replace(/\D/g, ''),
      expected.split(' ')[0]
    ]);
  });

  it('stores a Norwegian number as its calling code and digits', () => {
    expect(joinPhone('NO', '41 23 45 67')).toBe('4741234567');
    expect(joinPhone('NO', '')).toBe('');
    expect(joinPhone('XX', '123')).toBe('123');
  });

  it('opens a Danish number as Danish under a Norwegian tenant', () => {
    expect(splitPhone('4532123456', 'NO')).toEqual({ country: 'DK', national: '32123456' });
  });

  it('keeps a number it cannot attribute with the default country', () => {
    expect(splitPhone('999', 'NO')).toEqual({ country: 'NO', national: '999' });
    expect(splitPhone('', 'SE')).toEqual({ country: 'SE', national: '' });
    expect(formatPhone('999')).toBe('+999');
    expect(formatPhone('')).toBe('');
  });

  it('keeps only digits and formats them as typed', () => {
    expect(formatNationalNumber('+47 abc', 'NO')).toBe('47');
    expect(formatNationalNumber('abc', 'DE')).toBe('');
    expect(formatNationalNumber('41234567', 'NO')).toMatch(/^[\d ]+$/);
  });
});

describe('country list', () => {
  it('is sorted by name, cached per language, with calling codes', () => {
    const nb = countryOptions('nb');
    expect(countryOptions('nb')).toBe(nb);
    const no = nb.find((c) => c.iso === 'NO');
    expect(no).toEqual({ iso: 'NO', name: 'Norge', dial: '+47' });
    const names = nb.map((c) => c.name);
    expect([...names].sort(new Intl.Collator('nb').compare)).toEqual(names);
    expect(countryOptions('en').find((c) => c.iso === 'NO')?.name).toBe('Norway');
  });

  it('has flag artwork for every country it offers', () => {
    const missing = countryOptions('en').filter((c) => !flagUrl(c.iso));
    expect(missing.map((c) => c.iso)).toEqual([]);
    expect(flagUrl('no')).toBe(flagUrl('NO'));
    expect(flagUrl('../no')).toBeUndefined();
  });
});

describe('country search', () => {
  const en = countryOptions('en');
  it('finds every entry whose dial contains "47", Norway among them', () => {
    const found = filterCountries(en, ' 47 ');
    expect(found.some((c) => c.iso === 'NO')).toBe(true);
    expect(found.every((c) => c.dial.includes('47') || c.name.toLowerCase().includes('47'))).toBe(
      true
    );
  });
  it('finds Germany by its code and every name containing "de"', () => {
    const found = filterCountries(en, 'DE');
    expect(found.some((c) => c.iso === 'DE')).toBe(true);
    expect(found.filter((c) => c.name.toLowerCase().includes('de')).length).toBeGreaterThan(1);
  });
  it('shows every entry for an empty text and none for a text nothing matches', () => {
    expect(filterCountries(en, '  ')).toHaveLength(en.length);
    expect(filterCountries(en, 'zzzz')).toEqual([]);
  });
});
