import { entrySeconds } from '../../format'
import type { Client, Entry } from '../../types'

// What the Clients page derives from the snapshot: which cards each list holds and what
// each card shows.

export type ClientList = 'active' | 'archived'

/** The clients of one list, in the snapshot's order. */
export function clientsOf(clients: readonly Client[], list: ClientList): Client[] {
  const archived = list === 'archived'
  return clients.filter((client) => client.archived === archived)
}

/** How many clients are not archived, whichever list is on show. */
export function activeCount(clients: readonly Client[]): number {
  return clients.reduce((count, client) => count + (client.archived ? 0 : 1), 0)
}

/** Each client's recorded seconds among the entries; excluded time does not count. */
export function secondsByClient(entries: readonly Entry[]): Map<string, number> {
  const seconds = new Map<string, number>()
  for (const entry of entries) {
    if (entry.status === 'ignored' || !entry.clientId) continue
    seconds.set(entry.clientId, (seconds.get(entry.clientId) ?? 0) + entrySeconds(entry))
  }
  return seconds
}

/** The avatar's letters: the name's first two characters, upper-cased. */
export function avatarText(name: string): string {
  // By code point, so a name that begins with a character outside the BMP keeps it whole.
  return Array.from(name).slice(0, 2).join('').toUpperCase()
}

/** The avatar's fill: the client's colour at a low alpha. */
export function avatarFill(color: string): string {
  return `${color}45`
}
