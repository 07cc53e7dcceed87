import { CONNECTOR_STATES, type ConnectorStatus } from '../../types'

// The settings page's own readings of its inputs and of the connector.

/**
 * The text key of a connector state. A state this page does not know (a newer core, a
 * damaged reply) reads as not yet checked rather than showing a raw key.
 */
export function connectorStatusKey(state: string | null | undefined): `settings.status.${ConnectorStatus}` {
  const known = CONNECTOR_STATES.find((name) => name === state) ?? 'unchecked'
  return `settings.status.${known}`
}

/** One item a line: each line trimmed, empty ones dropped, the order kept. */
export function listFromLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.length > 0)
}

export const RETENTION_CHOICES = [7, 14, 30] as const
export const DEFAULT_RETENTION = 14
