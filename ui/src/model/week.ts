import { formatDuration, formatMetricValue, formatPercent, shiftDay } from '../format'
import type { DayMetrics } from '../types'

// The figures of the last seven days, derived from the snapshot's day metrics. The week
// ends on today, not on the selected day, so it stays put while the user browses days.

const HOUR = 3600
const DAYS_IN_WEEK = 7
const EM_DASH = '—'

type SecondsField =
  | 'trackedSeconds'
  | 'suggestedSeconds'
  | 'approvedSeconds'
  | 'reviewedSuggestionSeconds'
  | 'correctSuggestionSeconds'
  | 'manualSeconds'
  | 'reviewSeconds'

/** A metrics record as it may arrive: a non-finite float is written as null by the core. */
export type MetricsRecord = Pick<DayMetrics, 'day'> & { [K in SecondsField]?: number | null }

/** A value that is not a finite number counts as 0. */
function seconds(record: MetricsRecord | undefined, field: SecondsField): number {
  const value = record?.[field]
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

/** The seven days ending on today, oldest first. */
export function weekDays(today: string): string[] {
  return Array.from({ length: DAYS_IN_WEEK }, (_, i) => shiftDay(today, i - (DAYS_IN_WEEK - 1)))
}

/** The records of the week, in the snapshot's (ascending) order. */
export function weekRecords<T extends MetricsRecord>(metrics: readonly T[], today: string): T[] {
  const days = new Set(weekDays(today))
  return metrics.filter((record) => days.has(record.day))
}

function weekSum(records: readonly MetricsRecord[], field: SecondsField): number {
  return records.reduce((sum, record) => sum + seconds(record, field), 0)
}

export interface WeekFigures {
  coverage: string
  accuracy: string
  reviewTime: string
}

/** Coverage, accuracy and mean review time of the week's records, as the page writes them. */
export function weekFigures(records: readonly MetricsRecord[], locale: string): WeekFigures {
  const reviewed = records.map((record) => seconds(record, 'reviewSeconds')).filter((value) => value > 0)
  const meanReview = reviewed.reduce((sum, value) => sum + value, 0) / reviewed.length
  return {
    coverage: formatPercent(weekSum(records, 'suggestedSeconds'), weekSum(records, 'trackedSeconds'), locale),
    accuracy: formatPercent(
      weekSum(records, 'correctSuggestionSeconds'),
      weekSum(records, 'reviewedSuggestionSeconds'),
      locale,
    ),
    reviewTime: reviewed.length > 0 ? formatDuration(meanReview, locale) : EM_DASH,
  }
}

export interface ChartDay {
  day: string
  /** Recorded seconds: imported and manual time. */
  tracked: number
  approved: number
  /** Height of the total bar, in percent of the track. */
  totalHeight: number
  /** Height of the approved bar, in percent of the total bar. */
  approvedHeight: number
}

export interface WeekChart {
  /** Seconds at the top of the track: at least an hour. */
  scale: number
  /** The guide labels, top to bottom. */
  guides: [string, string, string]
  days: ChartDay[]
}

function recordedSeconds(record: MetricsRecord | undefined): number {
  return seconds(record, 'trackedSeconds') + seconds(record, 'manualSeconds')
}

export function weekChart(metrics: readonly MetricsRecord[], today: string, locale: string): WeekChart {
  const points = weekDays(today).map((day) => {
    const record = metrics.find((candidate) => candidate.day === day)
    return { day, tracked: recordedSeconds(record), approved: seconds(record, 'approvedSeconds') }
  })
  const scale = Math.max(HOUR, ...points.map((point) => point.tracked))
  const hours = (value: number) => `${formatMetricValue(value / HOUR, locale, 1)} h`
  return {
    scale,
    guides: [hours(scale), hours(scale / 2), '0 h'],
    days: points.map((point) => ({
      ...point,
      totalHeight: (point.tracked / scale) * 100,
      approvedHeight: point.tracked > 0 ? (point.approved / point.tracked) * 100 : 0,
    })),
  }
}

export interface DayRow {
  day: string
  tracked: string
  matching: string
  approved: string
  review: string
}

/** One row per record of the week, newest first. */
export function dayRows(records: readonly MetricsRecord[], locale: string): DayRow[] {
  return [...records].reverse().map((record) => {
    const review = seconds(record, 'reviewSeconds')
    return {
      day: record.day,
      tracked: formatDuration(recordedSeconds(record), locale),
      matching: formatPercent(seconds(record, 'suggestedSeconds'), seconds(record, 'trackedSeconds'), locale),
      approved: formatDuration(seconds(record, 'approvedSeconds'), locale),
      review: review > 0 ? formatDuration(review, locale) : EM_DASH,
    }
  })
}
