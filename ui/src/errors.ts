// Only the message of a failure ever reaches the user; its code is never looked at.

const FALLBACK_SV = 'Något gick fel. Försök igen.'
const FALLBACK_EN = 'Something went wrong. Try again.'

/** The message of any failure in the given language, or the fixed text when it carries none. */
export function errorText(error: unknown, locale: string): string {
  const sv = locale === 'sv'
  if (typeof error === 'string') {
    // The shell rejects with the error object as JSON text, or with a plain refusal.
    let parsed: unknown
    try {
      parsed = JSON.parse(error)
    } catch {
      return sv ? FALLBACK_SV : FALLBACK_EN
    }
    return errorText(parsed, locale)
  }
  if (typeof error === 'object' && error !== null) {
    const fields = error as Record<string, unknown>
    let message = fields[sv ? 'message_sv' : 'message_en']
    if (message === undefined || message === null) message = fields[sv ? 'messageSv' : 'messageEn']
    if (typeof message === 'string') return message
  }
  return sv ? FALLBACK_SV : FALLBACK_EN
}
