import { describe, expect, it } from 'vitest';
import {
  asksTestFill,
  signupBody,
  signupOutcome,
  testFill,
  validateSignup,
  type SignupForm
} from '../../src/lib/signup/signup';
import { isValidPhoneForCountry } from '../../src/lib/phone/phone';

const filled: SignupForm = {
  orgName: '  North Fire ',
  country: 'NO',
  contactName: ' Kari Nordmann ',
  email: ' Kari@Example.NO ',
  dialCountry: 'NO',
  phone: '41 23 45 67',
  area: { west: 10, south: 59, east: 11, north: 60 },
  token: 'tok',
  kiosk: false
};

describe('sign-up form', () => {
  it('an empty form fails every field, organisation first', () => {
    const empty = {
      ...filled,
      orgName: ' ',
      contactName: '',
      email: '',
      phone: '',
      area: undefined,
      token: ''
    };
    expect(validateSignup(empty)).toEqual([
      ['orgName', 'org_name_required'],
      ['contactName', 'contact_name_required'],
      ['email', 'email_invalid'],
      ['phone', 'phone_required'],
      ['area', 'area_required'],
      ['token', 'turnstile_required']
    ]);
    expect(validateSignup({ ...empty, kiosk: true }).map(([f]) => f)).not.toContain('token');
  });

  it.each([
    ['a@b.c', true],
    ['a b@c.d', false],
    ['a@b', false],
    ['@b.c', false],
    ['  kari@brann.no  ', true]
  ])('e-mail %j valid: %s', (email, valid) => {
    const errors = validateSignup({ ...filled, email }).map(([f]) => f);
    expect(errors.includes('email')).toBe(!valid);
  });

  it('a number not valid for the dial country is refused', () => {
    expect(validateSignup({ ...filled, phone: '12' })).toEqual([['phone', 'phone_invalid']]);
    expect(validateSignup({ ...filled, dialCountry: 'DK', phone: '41 23 45 67' })).toEqual([]);
  });

  it('the body: trimmed, lower-cased, msisdn of calling code and digits, flattened bounds', () => {
    expect(signupBody(filled)).toEqual({
      org_name: 'North Fire',
      contact_name: 'Kari Nordmann',
      email: 'kari@example.no',
      country: 'NO',
      msisdn: '4741234567',
      kiosk: false,
      turnstile_token: 'tok',
      bounds_north: 60,
      bounds_south: 59,
      bounds_east: 11,
      bounds_west: 10
    });
    expect(signupBody({ ...filled, kiosk: true })).toMatchObject({
      kiosk: true,
      turnstile_token: ''
    });
  });

  it.each([
    [409, false, false, 'email_in_use'],
    [403, false, false, 'bot_check_failed'],
    [500, false, false, 'network_error'],
    [200, true, true, 'confirmation'],
    [201, true, false, 'code']
  ])('status %i (kiosk %s) leads to %s', (status, ok, kiosk, kind) => {
    expect(signupOutcome(status, ok, kiosk).kind).toBe(kind);
  });

  it('"foobar" fills valid test values', () => {
    expect(asksTestFill('  FooBar ')).toBe(true);
    expect(asksTestFill('foo bar')).toBe(false);
    const form = testFill({ ...filled, orgName: 'foobar', email: '' }, () => 0.999);
    expect(form.email).toMatch(/-99@/);
    expect(form.area).toEqual({ west: -12, south: 35, east: 32, north: 65 });
    expect(isValidPhoneForCountry(form.phone, 'NO')).toBe(true);
    expect(validateSignup(form)).toEqual([]);
  });
});
