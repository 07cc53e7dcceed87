/** A part of a 24-hour clock time HH:MM. */
export type ClockPart = 'hour' | 'minute'

/** Where typing stands in a time field: the part the next digit goes to and the digits typed
 *  into it so far. */
export interface Typing {
  part: ClockPart
  typed: string
}

const pad = (n: number) => String(n).padStart(2, '0')

/**
 * One digit typed into a time field that holds `value` (HH:MM). The hour takes two digits, or
 * one that no second digit could follow (3 to 9), and then typing moves on to the minutes, as
 * a clock time is written; the minutes take two digits, or one from 6 to 9, and the next digit
 * starts them afresh. A number past the part's end stops at its last value (23, 59).
 */
export function typeDigit(value: string, at: Typing, digit: number): { value: string; next: Typing } {
  const [hour, minute] = value.split(':')
  const typed = at.typed + digit
  const number = Number(typed)
  if (at.part === 'hour') {
    const done = typed.length === 2 || number > 2
    return { value: `${pad(Math.min(23, number))}:${minute}`, next: done ? { part: 'minute', typed: '' } : { part: 'hour', typed } }
  }
  const done = typed.length === 2 || number > 5
  return { value: `${hour}:${pad(Math.min(59, number))}`, next: { part: 'minute', typed: done ? '' : typed } }
}

/** Which part differs between two values HH:MM, when exactly one does. */
export function changedPart(before: string, after: string): ClockPart | null {
  const [h1, m1] = before.split(':')
  const [h2, m2] = after.split(':')
  if (h1 !== h2 && m1 === m2) return 'hour'
  if (m1 !== m2 && h1 === h2) return 'minute'
  return null
}
