// The application mark: six rounded bars in a 14 x 14 box, drawn in the current text colour.
const BARS: ReadonlyArray<readonly [x: number, y: number, height: number]> = [
  [0.585, 5.25, 2.9],
  [2.925, 2.9, 7.6],
  [5.265, 0.9, 11.6],
  [7.595, 4.1, 5.2],
  [9.925, 2.35, 8.7],
  [12.265, 5.25, 2.9],
];

export function AppGlyph({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 14 14" className={className} fill="currentColor" aria-hidden="true">
      {BARS.map(([x, y, height]) => (
        <rect key={x} x={x} y={y} width={1.15} height={height} rx={0.575} />
      ))}
    </svg>
  );
}
