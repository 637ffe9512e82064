import { useId } from "react";

const BARS = [
  { h: 26, o: 1 },
  { h: 15.6, o: 0.92 },
  { h: 22.4, o: 0.78 },
  { h: 8.8, o: 0.62 },
];

// The bars stand on one baseline, as a level meter's do; the tallest sits centred in the tile.
const BASELINE = 37;

/** The product mark: a gradient tile carrying four level-meter bars. */
export function BrandMark({ size = 30 }: { size?: number }) {
  const id = useId();
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 48 48"
      aria-hidden="true"
      className="qlm-brandmark"
    >
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#0082FB" />
          <stop offset="0.28" stopColor="#5E5AFF" />
          <stop offset="0.64" stopColor="#00A3E0" />
          <stop offset="1" stopColor="#00B4A6" />
        </linearGradient>
      </defs>
      <rect width="48" height="48" rx="11.8" fill={`url(#${id})`} />
      {BARS.map((b, i) => (
        <rect
          key={i}
          x={9.8 + i * 8}
          y={BASELINE - b.h}
          width="4.4"
          height={b.h}
          rx="2.2"
          fill="#fff"
          opacity={b.o}
        />
      ))}
    </svg>
  );
}
