// Rendering components into a document for tests, with the fake bridge of the session's
// tests, and reading what a person would see or hear: texts and the labels of controls.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { FakeBridge } from '../session/testDoubles';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLDivElement;
  root: Root;
  unmount(): void;
}

export async function render(node: ReactNode): Promise<Rendered> {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(node));
  return {
    container,
    root,
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

// Lets effects, promises and events of the bridge run.
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

const squash = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim();

// Every element's whole text, and every title, label, placeholder and picture text.
export function shownTexts(container: Element): Set<string> {
  const out = new Set<string>();
  for (const element of [container, ...container.querySelectorAll('*')]) {
    const own = squash(element.textContent);
    if (own) out.add(own);
    for (const name of ['title', 'aria-label', 'placeholder', 'alt']) {
      const value = element.getAttribute(name);
      if (value) out.add(value);
    }
  }
  return out;
}

export function button(container: Element, label: string): HTMLButtonElement {
  const found = [...container.querySelectorAll('button')].find(
    (b) => squash(b.textContent) === label || b.getAttribute('aria-label') === label,
  );
  if (!found) throw new Error(`no button ${label}`);
  return found as HTMLButtonElement;
}

export async function click(element: Element): Promise<void> {
  await act(async () => (element as HTMLElement).click());
  await flush();
}

// Changes a form control the way a person does, so that React sees the change.
export async function change(element: HTMLInputElement | HTMLSelectElement, value: string | boolean): Promise<void> {
  await act(async () => {
    if (element instanceof HTMLInputElement && element.type === 'checkbox') {
      element.click();
      return;
    }
    const proto = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(element, String(value));
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
  await flush();
}

export function bridgeWith(results: Record<string, (...args: unknown[]) => unknown>): FakeBridge {
  const bridge = new FakeBridge();
  bridge.results.set('GetScreenConfig', () => ({ fps: 15, quality: 60 }));
  for (const [method, result] of Object.entries(results)) bridge.results.set(method, result);
  return bridge;
}
