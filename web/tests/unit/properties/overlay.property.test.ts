// Properties of the mission list's overlay: local changes laid over the listed values.
import fc from 'fast-check';
import { runs } from './runs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyOverlay,
  type UncommittedChange
} from '../../../src/lib/mission/sync/mapsettingsFeed';
import type { ObjectPatch } from '../../../src/lib/mission/model/objects';

beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const patchArb = fc.oneof(
  {
    weight: 6,
    arbitrary: fc.record({
      object_id: fc.constant('ms'),
      object_type: fc.constant('mapsettings'),
      op: fc.constantFrom('add', 'remove', 'replace'),
      path: fc.constantFrom(
        '',
        '/name',
        '/labels',
        '/labels/0',
        '/labels/-',
        '/bounds/north',
        '/x~1y'
      ),
      value: fc.oneof(
        fc.jsonValue({ maxDepth: 2 }),
        fc.dictionary(fc.constantFrom('name', 'labels'), fc.jsonValue({ maxDepth: 1 }))
      )
    })
  },
  // What a broken stored entry may hold instead of a patch.
  { weight: 1, arbitrary: fc.anything({ maxDepth: 1 }) }
) as fc.Arbitrary<ObjectPatch>;
const changeArb: fc.Arbitrary<UncommittedChange> = fc.record({
  requestId: fc.constantFrom('a', 'b'),
  patches: fc.array(patchArb, { maxLength: 3 }),
  source: fc.constantFrom('upload', 'direct'),
  addedAt: fc.nat()
}) as fc.Arbitrary<UncommittedChange>;
const baseArb = fc.option(
  fc.dictionary(fc.constantFrom('name', 'labels', 'bounds'), fc.jsonValue({ maxDepth: 2 })),
  { nil: undefined }
);

describe('the overlay of the mission list', () => {
  it('never throws, leaves its inputs as they were and gives an object', () => {
    fc.assert(
      fc.property(baseArb, fc.array(changeArb, { maxLength: 4 }), (base, overlay) => {
        const before = JSON.stringify([base, overlay]);
        const state = applyOverlay(base, overlay);
        expect(JSON.stringify([base, overlay])).toBe(before);
        expect(state !== null && typeof state === 'object' && !Array.isArray(state)).toBe(true);
      }),
      { numRuns: runs(500) }
    );
  });

  it('lays two parts of an overlay one after the other as it lays the whole', () => {
    fc.assert(
      fc.property(
        baseArb,
        fc.array(changeArb, { maxLength: 3 }),
        fc.array(changeArb, { maxLength: 3 }),
        (base, first, second) => {
          // Unless the first part leaves no object (a removed or non-object body), which
          // reads as an empty one only at the end.
          fc.pre(
            first.every((c) =>
              c.patches.every(
                (p) =>
                  !p ||
                  typeof p !== 'object' ||
                  p.path !== '' ||
                  (p.op === 'add' &&
                    !!p.value &&
                    typeof p.value === 'object' &&
                    !Array.isArray(p.value))
              )
            )
          );
          const middle = applyOverlay(base, first);
          expect(applyOverlay(middle, second)).toEqual(applyOverlay(base, [...first, ...second]));
        }
      ),
      { numRuns: runs(500) }
    );
  });

  it('starts over from the value of a whole-body add', () => {
    fc.assert(
      fc.property(
        baseArb,
        fc.array(changeArb, { maxLength: 3 }),
        fc.dictionary(fc.constantFrom('name', 'status'), fc.jsonValue({ maxDepth: 1 })),
        fc.array(changeArb, { maxLength: 3 }),
        (base, earlier, body, later) => {
          const add: UncommittedChange = {
            requestId: 'w',
            source: 'direct',
            addedAt: 0,
            patches: [
              { object_id: 'ms', object_type: 'mapsettings', op: 'add', path: '', value: body }
            ]
          };
          expect(applyOverlay(base, [...earlier, add, ...later])).toEqual(
            applyOverlay(undefined, [add, ...later])
          );
        }
      ),
      { numRuns: runs(300) }
    );
  });
});
