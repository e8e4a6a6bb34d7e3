import { createContext, useContext } from "react";
import type { StepStatus } from "./steps";

/** What every step may do with the assistant. */
export interface Navigation {
  current: number;
  next(): void;
  back(): void;
  goTo(id: number): void;
  complete(id: number): void;
  skip(): void;
  status(id: number): StepStatus;
  isCompleted(id: number): boolean;
}

export const NavigationContext = createContext<Navigation | null>(null);

export function useNavigation(): Navigation {
  const navigation = useContext(NavigationContext);
  if (!navigation) throw new Error("useNavigation must be used within the setup assistant");
  return navigation;
}
