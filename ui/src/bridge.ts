import type { ActionName, PayloadArgs, Reply } from './api'
import type { ExportKind } from './types'

// The one road to the native side. The shell's page interface is the seam: unit tests
// put a fake there, the browser tests the stdio bridge.

export interface DesktopRequiredError {
  messageSv: string
  messageEn: string
  errorCode: 'desktop_required'
}

function desktopRequired(): DesktopRequiredError {
  return {
    messageSv: 'Öppna Morvale-appen för att fortsätta.',
    messageEn: 'Open the Morvale app to continue.',
    errorCode: 'desktop_required',
  }
}

function shell(): MorvalePageInterface {
  const pageInterface = window.__MORVALE__
  if (typeof pageInterface?.invoke !== 'function') throw desktopRequired()
  return pageInterface
}

/** Sends one action to the store; resolves with its reply, rejects with the error unchanged. */
export async function sendRequest<A extends ActionName>(
  action: A,
  ...[payload, demo = false]: PayloadArgs<A, [demo?: boolean]>
): Promise<Reply<A>> {
  return shell().invoke('request', { action, payload: payload ?? {}, demo }) as Promise<Reply<A>>
}

/** Asks the shell to save an export; true when written, false when the user cancelled. */
export async function saveExport(kind: ExportKind, from: string, to: string, demo: boolean): Promise<boolean> {
  const reply = await shell().invoke('save_export', { kind, from, to, demo })
  return typeof reply === 'object' && reply !== null && (reply as { saved?: unknown }).saved === true
}
