import type { Entry, Snapshot } from '../../src/types'

// A stand-in for the desktop shell's page interface. Each call waits for the test to
// answer it, so tests control the order in which replies arrive.

export interface Call {
  command: 'request' | 'save_export'
  args: Record<string, unknown>
  resolve(value: unknown): void
  reject(error: unknown): void
}

export interface FakeShell {
  calls: Call[]
  /** Answers every call from now on (and the ones waiting) with this handler. */
  answerWith(handler: (call: Call) => void): void
  requests(action?: string): Call[]
}

export function installFakeShell(): FakeShell {
  const calls: Call[] = []
  let handler: ((call: Call) => void) | undefined
  window.__MORVALE__ = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const call: Call = { command, args: args as Record<string, unknown>, resolve, reject }
        calls.push(call)
        handler?.(call)
      })
    },
  }
  return {
    calls,
    answerWith(next) {
      handler = next
    },
    requests(action) {
      return calls.filter((c) => c.command === 'request' && (action === undefined || c.args.action === action))
    },
  }
}

export function removeShell(): void {
  delete window.__MORVALE__
}

export function entry(fields: Partial<Entry> = {}): Entry {
  return {
    id: 'aw:1',
    day: '2024-05-06',
    start: '2024-05-06T08:00:00Z',
    end: '2024-05-06T08:30:00Z',
    app: 'Editor',
    title: 'Budget',
    clientId: null,
    suggestedClientId: null,
    matchKind: 'unknown',
    matchEvidence: '',
    description: '',
    activity: 'work',
    billable: true,
    status: 'pending',
    edited: false,
    manual: false,
    groupBreak: false,
    ...fields,
  }
}

export function snapshot(fields: { locale?: string; day?: string; entries?: Entry[]; demo?: boolean } = {}): Snapshot {
  return {
    clients: [],
    entries: fields.entries ?? [],
    settings: {
      locale: fields.locale ?? 'sv',
      timezone: 'Europe/Stockholm',
      importEnabled: false,
      importWindows: [],
      bucketId: null,
      excludedApps: [],
      excludedTerms: [],
      retentionDays: 14,
      orvikStartedAt: null,
      lastSyncAt: null,
      exactRules: [],
    },
    connector: { state: 'unchecked', buckets: [], selectedBucket: null, lastImportCount: 0, missingTitles: false },
    metrics: [],
    feedback: null,
    demo: fields.demo ?? false,
    dataDirectory: '/tmp/morvale',
  }
}

export const storageError = JSON.stringify({
  error_code: 'storage',
  message_en: 'The data could not be saved.',
  message_sv: 'Datan kunde inte sparas.',
})
