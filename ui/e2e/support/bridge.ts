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

export function startBridge(dataDir: string): Bridge {
  if (!existsSync(BRIDGE)) throw new Error(`${BRIDGE} is missing: build the C++ side first`)
  const child: ChildProcessWithoutNullStreams = spawn(BRIDGE, [dataDir], { stdio: ['pipe', 'pipe', 'pipe'] })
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
