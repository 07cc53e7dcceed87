import { describe, expect, test } from 'vitest'
import {
  currentDay,
  entrySeconds,
  formatDate,
  formatDuration,
  formatMetricValue,
  formatPercent,
  formatTime,
  shiftDay,
} from '../src/format'

const NBSP = '\u00a0'

test('the machine runs in a zone far from Stockholm', () => {
  expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Pacific/Honolulu')
})

describe('formatDuration', () => {
  test.each([
    [0, '0 min'],
    [0.4, '< 1 min'],
    [59, '< 1 min'],
    [60, '1 min'],
    [3599, '59 min'],
    [3600, '1 h'],
    [3660, '1 h 1 min'],
    [7199.9, '1 h 59 min'],
    [-30, '0 min'],
    [Number.NaN, '0 min'],
  ])('%s seconds is %s', (seconds, text) => {
    expect(formatDuration(seconds, 'sv')).toBe(text)
    expect(formatDuration(seconds, 'en')).toBe(text)
  })

  test('writes large numbers in the locale', () => {
    expect(formatDuration(1000 * 3600 + 60, 'sv')).toBe(`1${NBSP}000 h 1 min`)
    expect(formatDuration(1000 * 3600 + 60, 'en')).toBe('1,000 h 1 min')
  })
})

describe('formatMetricValue', () => {
  test.each([
    [2.5, 'en', 0, '3'],
    [-2.5, 'en', 0, '-3'],
    [0.125, 'en', 2, '0.13'],
    [1.5, 'en', 2, '1.5'],
    [1234.5678, 'en', 2, '1,234.57'],
    [1234.5678, 'sv', 2, `1${NBSP}234,57`],
    [1234.5678, 'de', 1, '1,234.6'],
  ])('%s in %s with %s digits is %s', (value, locale, digits, text) => {
    expect(formatMetricValue(value, locale, digits)).toBe(text)
  })
})

describe('formatPercent', () => {
  test.each([
    [0, 0, '—'],
    [5, 0, '—'],
    [1, 3, '33%'],
    [2, 3, '67%'],
    [1, 8, '13%'],
    [3, 3, '100%'],
  ])('%s of %s is %s', (part, whole, text) => {
    expect(formatPercent(part, whole, 'sv')).toBe(text)
    expect(formatPercent(part, whole, 'en')).toBe(text)
  })
})

describe('formatTime in Stockholm', () => {
  test.each([
    ['2024-07-15T22:30:00Z', '00:30'],
    ['2024-01-15T22:30:00Z', '23:30'],
    ['2024-01-15T22:30:59.999999999Z', '23:30'],
    ['2024-01-15T22:05:00.123456+00:00', '23:05'],
    ['2024-03-31T00:59:00Z', '01:59'],
    ['2024-03-31T01:00:00Z', '03:00'],
    ['2024-10-27T00:30:00Z', '02:30'],
    ['2024-10-27T01:30:00Z', '02:30'],
  ])('%s is %s', (instant, text) => {
    expect(formatTime(instant, 'sv')).toBe(text)
    expect(formatTime(instant, 'en')).toBe(text)
  })
})

describe('formatDate', () => {
  test('a day text is that calendar day, with the caller’s fields', () => {
    const long = { weekday: 'long', day: 'numeric', month: 'long' } as const
    expect(formatDate('2024-03-31', 'sv', long)).toBe('söndag 31 mars')
    expect(formatDate('2024-03-31', 'en', long)).toBe('Sunday 31 March')
    expect(formatDate('2024-01-01', 'sv')).toBe('2024-01-01')
    expect(formatDate('2024-01-01', 'en')).toBe('01/01/2024')
  })

  test('an instant is written as its Stockholm date', () => {
    expect(formatDate('2024-12-31T23:30:00Z', 'en')).toBe('01/01/2025')
    expect(formatDate('2024-12-31T22:59:00.5Z', 'sv')).toBe('2024-12-31')
  })

  test('a value that is no date gives an empty text', () => {
    expect(formatDate('yesterday', 'en')).toBe('')
  })
})

describe('currentDay', () => {
  test.each([
    ['2024-07-01T21:59:59Z', '2024-07-01'],
    ['2024-07-01T22:00:00Z', '2024-07-02'],
    ['2024-01-01T22:59:59Z', '2024-01-01'],
    ['2024-12-31T23:00:00Z', '2025-01-01'],
  ])('at %s it is %s in Stockholm', (instant, day) => {
    expect(currentDay(new Date(instant))).toBe(day)
  })
})

describe('shiftDay', () => {
  test.each([
    ['2024-02-28', 1, '2024-02-29'],
    ['2023-02-28', 1, '2023-03-01'],
    ['2024-01-01', -1, '2023-12-31'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2024-03-30', 1, '2024-03-31'],
    ['2024-10-27', -1, '2024-10-26'],
    ['2024-01-31', 30, '2024-03-01'],
    ['2024-05-06', 0, '2024-05-06'],
  ])('%s moved by %s is %s', (day, n, shifted) => {
    expect(shiftDay(day, n)).toBe(shifted)
  })
})

describe('entrySeconds', () => {
  test.each([
    ['2024-05-06T08:00:00Z', '2024-05-06T08:30:00Z', 1800],
    ['2024-05-06T08:00:00Z', '2024-05-06T08:00:01.5Z', 1.5],
    ['2024-05-06T08:00:00.250000000Z', '2024-05-06T08:00:01Z', 0.75],
    ['2024-05-06T09:00:00Z', '2024-05-06T08:00:00Z', 0],
  ])('%s to %s is %s s', (start, end, seconds) => {
    expect(entrySeconds({ start, end })).toBe(seconds)
  })
})
