import type { ComponentPropsWithRef } from "react";

export type ButtonVariant = "primary" | "secondary" | "ghost";

const BASE =
  "inline-flex h-9 items-center justify-center gap-2 rounded-lg px-4 text-[13px] font-medium " +
  "transition focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent " +
  "focus-visible:outline-solid disabled:cursor-not-allowed disabled:opacity-60";

const VARIANTS: Readonly<Record<ButtonVariant, string>> = {
  primary: "bg-accent text-white enabled:hover:brightness-110 enabled:active:brightness-90",
  secondary:
    "border border-hairline bg-surface text-ink enabled:hover:bg-card enabled:active:bg-card",
  ghost: "bg-transparent text-ink-2 enabled:hover:text-ink",
};

// With its ref, so a screen can move the focus to a button.
export interface ButtonProps extends ComponentPropsWithRef<"button"> {
  variant?: ButtonVariant;
}

export function Button({ variant = "primary", type = "button", className, ...rest }: ButtonProps) {
  const classes = [BASE, VARIANTS[variant], className].filter(Boolean).join(" ");
  return <button type={type} className={classes} {...rest} />;
}
