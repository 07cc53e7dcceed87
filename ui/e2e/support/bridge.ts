import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

// The stdio test bridge: the shell's own command code over a real data directory, one
// JSON line per call, replies matched by id (they may come out of order).

export const BRIDGE = fileURLToPath(new URL('../../../build/desktop/morvale-bridge', import.meta.url))

export type Reply = { ok: unknown } | { error: unknown }

export interface Bridge {
  /** Every call sent, in order. */
  calls: { command: string; args: Record<string, unknown> }[]
  call(command: string, args: Record<string, unknown>): Promise<Reply>
  close(): Promise<number | null>
}

export interface BridgeOptions {
  /** The port of the ActivityWatch stand-in the live store talks to. */
  activityWatchPort?: number
  /** Fixes the core's clock at this RFC 3339 instant, so "today" is the test's. */
  now?: string
}

export function startBridge(dataDir: string, options: BridgeOptions = {}): Bridge {
  if (!existsSync(BRIDGE)) throw new Error(`${BRIDGE} is missing: build the C++ side first`)
  const args = [dataDir]
  if (options.activityWatchPort !== undefined) args.push('--activitywatch-port', String(options.activityWatchPort))
  if (options.now !== undefined) args.push('--now', options.now)
  const child: ChildProcessWithoutNullStreams = spawn(BRIDGE, args, { stdio: ['pipe', 'pipe', 'pipe'] })
  const pending = new Map<number, (reply: Reply) => void>()
  let nextId = 1
  let stderr = ''
  child.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise<number | null>((resolve) => child.on('exit', (code) => resolve(code)))
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line) as { id: number } & Reply
    const { id, ...reply } = message
    pending.get(id)?.(reply as Reply)
    pending.delete(id)
  })
  void exited.then((code) => {
    for (const settle of pending.values()) settle({ error: `bridge exited with ${code}: ${stderr}` })
    pending.clear()
  })
  const calls: Bridge['calls'] = []
  return {
    calls,
    call(command, args) {
      calls.push({ command, args })
      const id = nextId++
      return new Promise((resolve) => {
        pending.set(id, resolve)
        child.stdin.write(`${JSON.stringify({ id, command, args })}\n`)
      })
    },
    close() {
      child.stdin.end()
      return exited
    },
  }
}

/** Sends one action straight to the store, as a test's own setup step; throws on a refusal. */
export async function request(bridge: Bridge, action: string, payload: object = {}, demo = false): Promise<unknown> {
  const reply = await bridge.call('request', { action, payload, demo })
  if ('error' in reply) throw new Error(`${action} refused: ${JSON.stringify(reply.error)}`)
  return reply.ok
}
