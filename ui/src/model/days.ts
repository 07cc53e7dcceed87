/** Whether a date field's text is a real calendar day (YYYY-MM-DD) no later than today. */
export function isPickableDay(text: string, today: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text) || text > today) return false
  // The calendar moves a day it does not hold (2024-02-30) on to another; a month 13 is none.
  const noon = new Date(`${text}T12:00:00Z`)
  return !Number.isNaN(noon.getTime()) && noon.toISOString().slice(0, 10) === text
}
