// The base styles come first, so that each component's own styles refine them.
import './styles/themes.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { createPageBridge, type BridgeClient } from './bridge/client';
import { suppressFullScreenKeys } from './shell/keys';
import { applyTheme, defaultTheme } from './shell/theme';

declare global {
  interface Window {
    // The page's bridge, for the browser console and end-to-end tests.
    parlune: BridgeClient;
  }
}

suppressFullScreenKeys(window);
applyTheme(document.body, defaultTheme);

const bridge = createPageBridge();
bridge.start();
window.parlune = bridge;

// The page's own title is "Parlune". An app-mode browser window shows the document's
// title, so the page takes its launch mode's window title ("Parlune" for the main window).
bridge
  .call('runtime:WindowTitle')
  .then((title) => {
    if (title) document.title = title;
  })
  .catch(() => {});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App bridge={bridge} />
  </StrictMode>,
);
