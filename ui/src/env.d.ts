/// <reference types="vite/client" />

// The desktop shell defines this object before any page script runs; a page opened
// anywhere else has no such object.
interface MorvalePageInterface {
  invoke(command: 'request' | 'save_export', args: object): Promise<unknown>
}

interface Window {
  __MORVALE__?: MorvalePageInterface
}
