import { describe, expect, it } from 'vitest';
import { reportSyncError } from '../../src/lib/mission/sync/syncLog';
import {
  NetworkError,
  OperationCut,
  PageReturnCut,
  RequestStalled
} from '../../src/lib/requests/errors';

const DOC = '5b0f7f5e-7a8a-4b8e-9d55-0c1f5a3d2e11';

describe('a sync loop failure reported', () => {
  it.each([
    [
      'a request cut as the page came back',
      new PageReturnCut('GET /api/changes', 0, 'body'),
      ['sync.download.cut', 'notice']
    ],
    [
      'a local operation cut by a late timer',
      new OperationCut('getState', 2500),
      ['sync.download.cut', 'notice']
    ],
    [
      'a stalled answer',
      new RequestStalled('GET /api/changes', 'body'),
      ['sync.download.stalled', 'error']
    ],
    ['a network failure', new NetworkError('GET /api/changes', new TypeError('down')), undefined]
  ])('%s', (_name, failure, expected) => {
    const reports: [string, Record<string, unknown>, string | undefined][] = [];
    reportSyncError(
      (e, payload, level) => reports.push([e, payload, level]),
      'download',
      DOC,
      failure,
      2
    );
    if (expected === undefined) return expect(reports).toEqual([]);
    expect(reports).toEqual([
      [expected[0], { documentId: DOC, error: String(failure), consecutiveErrors: 2 }, expected[1]]
    ]);
  });
});
