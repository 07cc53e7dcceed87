import type { Payload } from '../../api'
import type { Client } from '../../types'

// The client editor's form: its values when it opens, its own checks and what it sends.
// Every other rule (aliases, colours, duplicate names) is the store's, which answers with
// its own message.

/** The swatches, in the order the editor offers them; new clients take the first. */
export const PALETTE = ['#b7b0d5', '#d8b49c', '#b2c3ae', '#9fbcc5', '#d5c68d', '#d3acb8'] as const

export const NAME_MIN_CHARACTERS = 2
export const NAME_MAX_CHARACTERS = 100

export interface ClientForm {
  name: string
  /** The aliases as one text, separated by commas. */
  phrases: string
  color: string
}

export function formFor(client?: Client): ClientForm {
  if (!client) return { name: '', phrases: '', color: PALETTE[0] }
  return { name: client.name, phrases: client.aliases.join(', '), color: client.color }
}

/** The phrases text split at commas, each piece trimmed, the empty ones dropped. */
export function splitPhrases(text: string): string[] {
  return text
    .split(',')
    .map((phrase) => phrase.trim())
    .filter((phrase) => phrase !== '')
}

const characters = (text: string) => Array.from(text).length

/**
 * Whether the name passes the form's own limits. The field's minlength and maxlength only
 * judge what the user typed, not a value that reached the field any other way, so the
 * form checks again before it sends. Blanks alone count as no name.
 */
export function nameFits(name: string): boolean {
  return characters(name.trim()) >= NAME_MIN_CHARACTERS && characters(name) <= NAME_MAX_CHARACTERS
}

/** The save_client payload: the id only when editing, the name as typed. */
export function savePayload(form: ClientForm, client?: Client): Payload<'save_client'> {
  const fields = { name: form.name, aliases: splitPhrases(form.phrases), color: form.color }
  return client ? { id: client.id, ...fields } : fields
}
