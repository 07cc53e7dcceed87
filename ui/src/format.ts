import type { Entry } from './types'

// Every day and clock time of the interface is Stockholm's, whatever zone the machine is in.
export const ZONE = 'Europe/Stockholm'

export function localeTag(locale: string): string {
  return locale === 'sv' ? 'sv-SE' : 'en-GB'
}

/** Milliseconds of an RFC 3339 text; NaN when it is not one. */
export function parseInstant(text: string): number {
  // Date parsing is only specified up to milliseconds; replies may carry six or nine digits.
  return Date.parse(text.replace(/(\.\d{3})\d+/, '$1'))
}

/** Noon UTC of a day text: the same calendar day in Stockholm, winter or summer. */
function dayNoon(day: string): Date {
  return new Date(`${day}T12:00:00Z`)
}

// Making a formatter costs far more than using one, and a day's timeline writes thousands of
// numbers and times: each formatter is made once per locale and options.
const numberFormats = new Map<string, Intl.NumberFormat>()
const dateFormats = new Map<string, Intl.DateTimeFormat>()

function numberFormat(locale: string, fractionDigits: number): Intl.NumberFormat {
  const key = `${localeTag(locale)}|${fractionDigits}`
  let format = numberFormats.get(key)
  if (!format) {
    format = new Intl.NumberFormat(localeTag(locale), {
      minimumFractionDigits: 0,
      maximumFractionDigits: fractionDigits,
      roundingMode: 'halfExpand',
    })
    numberFormats.set(key, format)
  }
  return format
}

function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${localeTag(locale)}|${JSON.stringify(options)}`
  let format = dateFormats.get(key)
  if (!format) {
    format = new Intl.DateTimeFormat(localeTag(locale), { ...options, timeZone: ZONE })
    dateFormats.set(key, format)
  }
  return format
}

export function formatMetricValue(value: number, locale: string, fractionDigits = 0): string {
  return numberFormat(locale, fractionDigits).format(value)
}

export function formatDuration(seconds: number, locale: string): string {
  const safe = Number.isFinite(seconds) ? Math.max(0, seconds) : 0
  const minutes = Math.floor(safe / 60)
  if (safe > 0 && minutes === 0) return '< 1 min'
  if (minutes < 60) return `${formatMetricValue(minutes, locale)} min`
  const hours = `${formatMetricValue(Math.floor(minutes / 60), locale)} h`
  const rest = minutes % 60
  return rest === 0 ? hours : `${hours} ${formatMetricValue(rest, locale)} min`
}

/** A day text (10 characters) or an instant, in Stockholm; the locale's numeric date without options. */
export function formatDate(value: string, locale: string, options: Intl.DateTimeFormatOptions = {}): string {
  const date = value.length === 10 ? dayNoon(value) : new Date(parseInstant(value))
  if (Number.isNaN(date.getTime())) return ''
  return dateFormat(locale, options).format(date)
}

export function formatTime(value: string, locale: string): string {
  return formatDate(value, locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
}

const dayParts = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit' })

/** The calendar date of the instant in Stockholm, YYYY-MM-DD. */
export function currentDay(instant: Date = new Date()): string {
  const part = (type: string) => dayParts.formatToParts(instant).find((p) => p.type === type)?.value ?? ''
  return `${part('year')}-${part('month')}-${part('day')}`
}

/** The day n calendar days later (n may be negative); no zone takes part. */
export function shiftDay(day: string, n: number): string {
  const date = dayNoon(day)
  date.setUTCDate(date.getUTCDate() + n)
  return date.toISOString().slice(0, 10)
}

export function entrySeconds(entry: Pick<Entry, 'start' | 'end'>): number {
  const seconds = (parseInstant(entry.end) - parseInstant(entry.start)) / 1000
  return Number.isFinite(seconds) ? Math.max(0, seconds) : 0
}

export function formatPercent(part: number, whole: number, locale: string): string {
  return whole > 0 ? `${formatMetricValue((part / whole) * 100, locale)}%` : '—'
}
