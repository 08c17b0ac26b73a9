import { describe, expect, it } from 'vitest';
import { returnKeywordForPath, returnPathForKeyword } from '../../src/lib/app/returnKeywords';

const uuid = '0f8fad5b-d9cb-469f-a165-70867728950e';

describe('returnPathForKeyword', () => {
  it.each([
    ['admin', '/admin'],
    ['ADMIN', '/admin'],
    [`admin:${uuid}`, `/admin/${uuid}`],
    [`ADMIN:${uuid.toUpperCase()}:GPS`, `/admin/${uuid}/gps`],
    [`admin:${uuid}:agreement`, `/admin/${uuid}/agreement`],
    ['admin:', undefined],
    ['admin:1234', undefined],
    [`admin:${uuid}:users`, undefined],
    ['/admin', undefined],
    ['', undefined]
  ])('%s', (keyword, path) => {
    expect(returnPathForKeyword(keyword)).toBe(path);
  });
});

describe('returnKeywordForPath', () => {
  it.each([
    ['/admin', 'admin'],
    ['/admin/', 'admin'],
    [`/admin/${uuid}`, `admin:${uuid}`],
    [`/admin/${uuid}/agreement/`, `admin:${uuid}:agreement`],
    [`/admin/${uuid}/gps`, `admin:${uuid}:gps`],
    ['/admin/settings', undefined],
    [`/admin/${uuid}/gps/extra`, undefined],
    [`/admin/${uuid}/users`, undefined],
    ['/missions', undefined]
  ])('%s', (path, keyword) => {
    expect(returnKeywordForPath(path)).toBe(keyword);
  });
});
