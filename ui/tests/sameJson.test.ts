import { describe, expect, test } from 'vitest'
import { sameJson } from '../src/state/sameJson'

describe('sameJson', () => {
  test.each([
    ['equal scalars', 'a', 'a', true],
    ['different texts', 'a', 'b', false],
    ['a number and its text', 1, '1', false],
    ['false and null', false, null, false],
    ['null and an empty object', null, {}, false],
    ['an empty array and an empty object', [], {}, false],
    ['an array and the object with its indices as keys', ['x'], { 0: 'x' }, false],
    ['objects whose keys come in another order', { a: 1, b: [2, { c: null }] }, { b: [2, { c: null }], a: 1 }, true],
    ['a change deep inside', { a: [{ b: [1, 2] }] }, { a: [{ b: [1, 3] }] }, false],
    ['arrays in another order', [1, 2], [2, 1], false],
    ['a shorter array', [1, 2], [1], false],
    ['a key missing on either side', { a: 1 }, { a: 1, b: 2 }, false],
    ['a key holding null against one that is absent', { a: 1, b: null }, { a: 1, c: null }, false],
  ])('%s', (_, a, b, same) => {
    expect(sameJson(a, b)).toBe(same)
    expect(sameJson(b, a)).toBe(same)
  })
})
