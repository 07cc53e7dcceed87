import { describe, expect, test } from 'vitest'
import { dayRows, type MetricsRecord, weekChart, weekDays, weekFigures, weekRecords } from '../src/model/week'
import type { DayMetrics } from '../src/types'

const TODAY = '2024-03-02'

function metrics(day: string, fields: Partial<Record<keyof DayMetrics, number | null>> = {}): DayMetrics {
  return {
    day,
    trackedSeconds: 0,
    suggestedSeconds: 0,
    approvedSeconds: 0,
    reviewedSuggestionSeconds: 0,
    correctSuggestionSeconds: 0,
    manualSeconds: 0,
    unknownSeconds: 0,
    reviewSeconds: 0,
    corrections: 0,
    entryCount: 0,
    rating: null,
    ...fields,
  } as DayMetrics
}

test('the week is the seven days up to today, across a leap day', () => {
  expect(weekDays(TODAY)).toEqual([
    '2024-02-25',
    '2024-02-26',
    '2024-02-27',
    '2024-02-28',
    '2024-02-29',
    '2024-03-01',
    '2024-03-02',
  ])
})

test('records before the week and after today are left out, the order kept', () => {
  const list = [
    metrics('2024-02-24', { trackedSeconds: 100 }),
    metrics('2024-02-25'),
    metrics('2024-03-01'),
    metrics('2024-03-02'),
    metrics('2024-03-03'),
  ]
  expect(weekRecords(list, TODAY).map((r) => r.day)).toEqual(['2024-02-25', '2024-03-01', '2024-03-02'])
})

describe('the three figures', () => {
  test.each<[string, MetricsRecord[], { coverage: string; accuracy: string; reviewTime: string }]>([
    ['no record', [], { coverage: '—', accuracy: '—', reviewTime: '—' }],
    [
      'a quarter left without a suggestion',
      [metrics('2024-03-01', { trackedSeconds: 6000, suggestedSeconds: 4500 })],
      { coverage: '75%', accuracy: '—', reviewTime: '—' },
    ],
    [
      'sums over the days, not a mean of ratios',
      [
        metrics('2024-02-28', { trackedSeconds: 1, suggestedSeconds: 1, reviewedSuggestionSeconds: 1 }),
        metrics('2024-03-01', {
          trackedSeconds: 2,
          suggestedSeconds: 1,
          reviewedSuggestionSeconds: 2,
          correctSuggestionSeconds: 2,
        }),
      ],
      { coverage: '67%', accuracy: '67%', reviewTime: '—' },
    ],
    [
      'a day whose entries are all ignored counts nothing',
      [metrics('2024-03-01')],
      { coverage: '—', accuracy: '—', reviewTime: '—' },
    ],
    [
      'null metrics count as 0',
      [
        metrics('2024-02-28', { trackedSeconds: null, suggestedSeconds: null, reviewSeconds: null }),
        metrics('2024-03-01', { trackedSeconds: 400, suggestedSeconds: 100, correctSuggestionSeconds: null }),
      ],
      { coverage: '25%', accuracy: '—', reviewTime: '—' },
    ],
    [
      'days without review time stay out of the mean',
      [metrics('2024-02-27'), metrics('2024-02-28', { reviewSeconds: 120 }), metrics('2024-03-01')],
      { coverage: '—', accuracy: '—', reviewTime: '2 min' },
    ],
    [
      'the mean of two reviewed days',
      [metrics('2024-02-28', { reviewSeconds: 600 }), metrics('2024-03-01', { reviewSeconds: 3600 + 600 })],
      { coverage: '—', accuracy: '—', reviewTime: '40 min' },
    ],
    [
      'a mean under a minute',
      [metrics('2024-03-01', { reviewSeconds: 30 })],
      { coverage: '—', accuracy: '—', reviewTime: '< 1 min' },
    ],
    [
      'manual time counts in neither ratio',
      [metrics('2024-03-01', { manualSeconds: 3600, approvedSeconds: 3600 })],
      { coverage: '—', accuracy: '—', reviewTime: '—' },
    ],
  ])('%s', (_name, records, expected) => {
    expect(weekFigures(records, 'en')).toEqual(expected)
  })
})

describe('the chart', () => {
  test.each<[string, string, MetricsRecord[], number, [string, string, string]]>([
    ['an empty week in Swedish', 'sv', [], 3600, ['1 h', '0,5 h', '0 h']],
    ['an empty week in English', 'en', [], 3600, ['1 h', '0.5 h', '0 h']],
    ['a short week still spans an hour', 'en', [metrics('2024-03-01', { trackedSeconds: 600 })], 3600, ['1 h', '0.5 h', '0 h']],
    [
      'the largest day with its manual time sets the scale, halves rounded half up',
      'en',
      [metrics('2024-02-26', { trackedSeconds: 3600 }), metrics('2024-03-01', { trackedSeconds: 5 * 3600, manualSeconds: 2.5 * 3600 })],
      7.5 * 3600,
      ['7.5 h', '3.8 h', '0 h'],
    ],
    [
      'a day outside the week does not widen it',
      'sv',
      [metrics('2024-02-24', { trackedSeconds: 20 * 3600 }), metrics('2024-03-02', { trackedSeconds: 7.5 * 3600 })],
      7.5 * 3600,
      ['7,5 h', '3,8 h', '0 h'],
    ],
  ])('%s', (_name, locale, records, scale, guides) => {
    const chart = weekChart(records, TODAY, locale)
    expect(chart.scale).toBe(scale)
    expect(chart.guides).toEqual(guides)
    expect(chart.days.map((d) => d.day)).toEqual(weekDays(TODAY))
  })

  test('bars are heights in percent: the total of the scale, the approved part of the total', () => {
    const chart = weekChart(
      [
        metrics('2024-02-27', { trackedSeconds: 1800, manualSeconds: 1800, approvedSeconds: 900 }),
        metrics('2024-02-29', { trackedSeconds: 7200, approvedSeconds: 7200 }),
        metrics('2024-03-01', { approvedSeconds: null, trackedSeconds: null }),
        metrics('2024-03-02', { manualSeconds: 1800, approvedSeconds: 1800 }),
      ],
      TODAY,
      'en',
    )
    expect(chart.days.map((d) => [d.tracked, d.approved, d.totalHeight, d.approvedHeight])).toEqual([
      [0, 0, 0, 0],
      [0, 0, 0, 0],
      [3600, 900, 50, 25],
      [0, 0, 0, 0],
      [7200, 7200, 100, 100],
      [0, 0, 0, 0],
      [1800, 1800, 25, 100],
    ])
  })
})

describe('the table of days', () => {
  test('newest first, with recorded time, matching, approved and review', () => {
    const rows = dayRows(
      [
        metrics('2024-02-28', { trackedSeconds: 6000, suggestedSeconds: 4500, approvedSeconds: 3600, reviewSeconds: 90 }),
        metrics('2024-03-01'),
        metrics('2024-03-02', { manualSeconds: 5400, approvedSeconds: 5400, reviewSeconds: null }),
      ],
      'en',
    )
    expect(rows).toEqual([
      { day: '2024-03-02', tracked: '1 h 30 min', matching: '—', approved: '1 h 30 min', review: '—' },
      { day: '2024-03-01', tracked: '0 min', matching: '—', approved: '0 min', review: '—' },
      { day: '2024-02-28', tracked: '1 h 40 min', matching: '75%', approved: '1 h', review: '1 min' },
    ])
  })

  test('an empty week has no rows', () => {
    expect(dayRows([], 'sv')).toEqual([])
  })
})
