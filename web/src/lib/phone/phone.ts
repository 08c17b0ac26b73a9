// Phone numbers and countries: the country list with names in the interface
// language and calling codes, national numbers formatted as typed and checked for a
// country, and the stored form (calling code and digits, no "+").
import {
  AsYouType,
  getCountries,
  getCountryCallingCode,
  isSupportedCountry,
  parsePhoneNumberFromString,
  type CountryCode
} from 'libphonenumber-js';

export interface CountryOption {
  iso: string;
  name: string;
  dial: string;
}

let cached: { locale: string; list: CountryOption[] } | undefined;

const regionNames = (locale: string): ((iso: string) => string | undefined) => {
  try {
    const names = new Intl.DisplayNames([locale], { type: 'region' });
    return (iso) => {
      try {
        return names.of(iso);
      } catch {
        return undefined;
      }
    };
  } catch {
    return () => undefined;
  }
};

/** The country list of a language; the last one is kept and given again. */
export function countryOptions(locale: string): CountryOption[] {
  if (cached?.locale === locale) return cached.list;
  const nameOf = regionNames(locale);
  const collator = new Intl.Collator(locale);
  const list = getCountries()
    .map((iso) => ({
      iso,
      name: nameOf(iso) ?? iso,
      dial: `+${getCountryCallingCode(iso)}`
    }))
    .sort((a, b) => collator.compare(a.name, b.name));
  cached = { locale, list };
  return list;
}

/** The entries a search text shows: name contains it, code starts with it, or dial contains it. */
export function filterCountries(
  options: readonly CountryOption[],
  search: string
): CountryOption[] {
  const text = search.trim().toLowerCase();
  if (!text) return [...options];
  return options.filter(
    (o) =>
      o.name.toLowerCase().includes(text) ||
      o.iso.toLowerCase().startsWith(text) ||
      o.dial.includes(text)
  );
}

const digitsOf = (text: string | null | undefined): string => (text ?? '').replace(/\D/g, '');
const known = (iso: string): iso is CountryCode => isSupportedCountry(iso);

export function formatNationalNumber(text: string, iso: string): string {
  const digits = digitsOf(text);
  if (digits === '') return '';
  if (!known(iso)) return digits;
  return new AsYouType(iso).input(digits);
}

export function isValidPhoneForCountry(number: string, iso: string): boolean {
  if (!known(iso)) return false;
  return parsePhoneNumberFromString(digitsOf(number), iso)?.isValid() ?? false;
}

/** A stored number split into its region and national number. */
export function splitPhone(
  stored: string | null | undefined,
  defaultCountry: string
): { country: string; national: string } {
  const digits = digitsOf(stored);
  if (digits === '') return { country: defaultCountry, national: '' };
  try {
    const parsed = parsePhoneNumberFromString(`+${digits}`);
    if (parsed?.country) return { country: parsed.country, national: parsed.nationalNumber };
  } catch {
    // not a number the library reads: all digits as the national number
  }
  return { country: defaultCountry, national: digits };
}

/** The stored form: calling code and national digits; empty without a digit. */
export function joinPhone(country: string, national: string): string {
  const digits = digitsOf(national);
  if (digits === '') return '';
  const code = known(country) ? getCountryCallingCode(country) : '';
  return `${code}${digits}`;
}

export function formatPhone(stored: string | null | undefined): string {
  const digits = digitsOf(stored);
  if (digits === '') return '';
  try {
    const parsed = parsePhoneNumberFromString(`+${digits}`);
    if (parsed?.isValid()) return parsed.formatInternational();
  } catch {
    // shown as it is
  }
  return `+${digits}`;
}

/**
 * A "+" number the library reads as valid: national format in the tenant's country,
 * else international; any other text unchanged.
 */
export function formatPhoneForDisplay(phone: string, tenantCountry: string | undefined): string {
  if (!phone.startsWith('+')) return phone;
  try {
    const parsed = parsePhoneNumberFromString(phone);
    if (!parsed?.isValid()) return phone;
    return tenantCountry !== undefined && parsed.country === tenantCountry.toUpperCase()
      ? parsed.formatNational()
      : parsed.formatInternational();
  } catch {
    return phone;
  }
}
