// The organisation sign-up form: its values, their checks in the order the focus
// visits them, and the request body of the sign-up.
import type { RegistrationFields } from '../auth/enrollment';
import type { MapBounds } from '../maps/bounds';
import { formatNationalNumber, isValidPhoneForCountry, joinPhone } from '../phone/phone';

export const ORG_NAME_MAX = 120;
export const CONTACT_NAME_MAX = 80;

export interface SignupForm {
  orgName: string;
  country: string;
  contactName: string;
  email: string;
  dialCountry: string;
  phone: string;
  area: MapBounds | undefined;
  token: string;
  kiosk: boolean;
}

export type SignupField = 'orgName' | 'contactName' | 'email' | 'phone' | 'area' | 'token';

export type SignupError =
  | 'org_name_required'
  | 'contact_name_required'
  | 'email_invalid'
  | 'phone_required'
  | 'phone_invalid'
  | 'area_required'
  | 'turnstile_required';

const EMAIL = /^\S+@\S+\.\S+$/;

/** Every invalid field with its error, in the order the focus visits them. */
export function validateSignup(form: SignupForm): [SignupField, SignupError][] {
  const out: [SignupField, SignupError][] = [];
  if (form.orgName.trim() === '') out.push(['orgName', 'org_name_required']);
  if (form.contactName.trim() === '') out.push(['contactName', 'contact_name_required']);
  if (!EMAIL.test(form.email.trim())) out.push(['email', 'email_invalid']);
  if (form.phone.trim() === '') out.push(['phone', 'phone_required']);
  else if (!isValidPhoneForCountry(form.phone, form.dialCountry))
    out.push(['phone', 'phone_invalid']);
  if (!form.area) out.push(['area', 'area_required']);
  if (!form.kiosk && form.token === '') out.push(['token', 'turnstile_required']);
  return out;
}

/** The phone field after an input: its digits formatted for the dial country. */
export const phoneInput = (text: string, dialCountry: string): string =>
  formatNationalNumber(text, dialCountry);

export function signupBody(form: SignupForm): RegistrationFields {
  const area = form.area!;
  return {
    org_name: form.orgName.trim(),
    contact_name: form.contactName.trim(),
    email: form.email.trim().toLowerCase(),
    country: form.country,
    msisdn: joinPhone(form.dialCountry, form.phone),
    kiosk: form.kiosk,
    turnstile_token: form.kiosk ? '' : form.token,
    bounds_north: area.north,
    bounds_south: area.south,
    bounds_east: area.east,
    bounds_west: area.west
  };
}

/** Whether the organisation field asks for the test values. */
export const asksTestFill = (orgName: string): boolean => orgName.trim().toLowerCase() === 'foobar';

export function testFill(form: SignupForm, random: () => number = Math.random): SignupForm {
  const tag = 10 + Math.floor(random() * 90);
  return {
    ...form,
    orgName: 'Acme',
    contactName: 'Test Person',
    country: 'NO',
    dialCountry: 'NO',
    phone: formatNationalNumber('41234567', 'NO'),
    area: { west: -12, south: 35, east: 32, north: 65 },
    email: `signup-${tag}@quorbel-test.example`
  };
}

export type SignupOutcome =
  | { kind: 'email_in_use' }
  | { kind: 'bot_check_failed' }
  | { kind: 'network_error' }
  | { kind: 'confirmation' }
  | { kind: 'code' };

/** What an answer of the sign-up means for the page. */
export function signupOutcome(status: number, ok: boolean, kiosk: boolean): SignupOutcome {
  if (status === 409) return { kind: 'email_in_use' };
  if (status === 403) return { kind: 'bot_check_failed' };
  if (!ok) return { kind: 'network_error' };
  return kiosk ? { kind: 'confirmation' } : { kind: 'code' };
}
