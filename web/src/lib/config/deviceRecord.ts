// The device's login as the configuration database stores it (record "device-keypair").

export interface PublicJwk {
  kty: string;
  crv: string;
  x: string;
  y: string;
  [member: string]: unknown;
}

export interface DeviceRecord {
  id: 'device-keypair';
  publicKeyJWK?: PublicJwk;
  privateKey?: CryptoKey;
  personalKey?: string;
  hello?: boolean;
  machine?: boolean;
  credentialId?: string;
  tenantId?: string;
  tenantName?: string;
  createdAt?: number;
  autoApprove?: boolean;
  ownership?: 'personal' | 'shared' | 'guest';
  apiOrigin?: string;
}

export const DEVICE_RECORD_ID = 'device-keypair';
