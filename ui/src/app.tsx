import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nProvider } from "./i18n/I18nProvider";
import { Root } from "./Root";

/** Renders the page into #root: the interface-language provider around the screen chooser. */
export function renderPage(container: HTMLElement): void {
  createRoot(container).render(
    <StrictMode>
      <I18nProvider>
        <Root />
      </I18nProvider>
    </StrictMode>,
  );
}
