// The phone page: fetches the program's figures every 5 seconds and draws them. Everything it
// shows comes from /api/now, /api/history and /api/activity of the program that served it.
"use strict";

const REFRESH_MS = 5000;
const SVG = "http://www.w3.org/2000/svg";
const STATES = { measuring: "測定中", previewing: "設定中", stopped: "停止中" };
const COLOURS = ["gray", "yellow", "orange", "green", "cyan", "red"];

const byId = (id) => document.getElementById(id);

function formatNumber(value, decimals) {
  return Number(value).toLocaleString("ja-JP", {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  });
}

function formatDistance(metres) {
  return metres >= 1000 ? formatNumber(metres / 1000, 2) + " km" : formatNumber(metres, 1) + " m";
}

// "2026-12-15T07:16:00+09:00" as "12/15 07:16": the wall clock the program wrote it with.
function formatRecordTime(iso) {
  if (typeof iso !== "string" || iso.length < 16) return "-";
  return iso.slice(5, 7) + "/" + iso.slice(8, 10) + " " + iso.slice(11, 16);
}

function svgElement(name, attributes) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

// Bars of `values` over the chart's width, with grid lines and the labels `labels` gives
// (index -> text, or nothing).
function drawBars(svg, values, labels) {
  const width = 720;
  const height = 200;
  const top = 8;
  const bottom = 24;
  const plot = height - top - bottom;
  const highest = Math.max(1, ...values);
  svg.replaceChildren();
  for (let line = 0; line <= 4; line++) {
    const y = top + (plot * line) / 4;
    svg.appendChild(svgElement("line", { x1: 0, x2: width, y1: y, y2: y, class: "grid" }));
  }
  const step = width / values.length;
  values.forEach((value, index) => {
    const barHeight = (plot * Math.max(0, value)) / highest;
    svg.appendChild(svgElement("rect", {
      x: index * step + step * 0.1,
      y: top + plot - barHeight,
      width: Math.max(1, step * 0.8),
      height: barHeight,
      class: "bar",
    }));
    const label = labels(index);
    if (label) {
      const text = svgElement("text", { x: index * step, y: height - 6, class: "axis" });
      text.textContent = label;
      svg.appendChild(text);
    }
  });
  const maximum = svgElement("text", { x: width - 4, y: top + 14, class: "axis", "text-anchor": "end" });
  maximum.textContent = formatDistance(highest);
  svg.appendChild(maximum);
}

function showNow(now) {
  const state = byId("state");
  state.textContent = STATES[now.state] || now.state;
  state.className = "state " + now.state;
  const status = byId("status");
  status.textContent = now.status;
  status.className = "status" + (COLOURS.includes(now.status_colour) ? " colour-" + now.status_colour : "");
  byId("turns").textContent = formatNumber(now.turns, 1);
  byId("distance").textContent = formatDistance(now.distance_m);
  byId("speed").textContent = formatNumber(now.speed_kmh, 2) + " km/h";
  byId("best").textContent = formatNumber(now.best_kmh, 2) + " km/h";
  byId("updated").textContent = now.now.slice(11, 19);
  const alerts = byId("alerts");
  alerts.replaceChildren(...now.alerts.map((text) => {
    const item = document.createElement("li");
    item.textContent = text;
    return item;
  }));
  byId("alerts-panel").hidden = now.alerts.length === 0;
}

function showHistory(history) {
  const rows = history.records.map((record) => {
    const row = document.createElement("tr");
    for (const text of [formatRecordTime(record.datetime), formatNumber(record.rotations, 1),
                        formatDistance(record.distance_m)]) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.appendChild(cell);
    }
    return row;
  });
  byId("records").replaceChildren(...rows);
  const days = history.last_30_days;
  drawBars(byId("days-chart"), days.map((day) => day.distance_m),
           (index) => (index % 7 === days.length % 7 ? days[index].day.slice(5).replace("-", "/") : ""));
}

function showNight(night) {
  // Bin 0 starts at 12:00; a label every 6 hours.
  drawBars(byId("tonight-chart"), night.bins,
           (index) => (index % 36 === 0 ? String((12 + index / 6) % 24) + ":00" : ""));
  byId("tonight-total").textContent = formatDistance(night.total_m);
}

function showProblem(text) {
  const connection = byId("connection");
  connection.textContent = text;
  connection.hidden = text === "";
}

class Refused extends Error {}

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store", credentials: "same-origin" });
  if (response.status === 403) throw new Refused();
  if (!response.ok) throw new Error(String(response.status));
  return response.json();
}

let timer = 0;

async function refresh() {
  try {
    const now = await getJson("/api/now");
    const [history, night] = await Promise.all([
      getJson("/api/history?limit=10"),
      getJson("/api/activity?night=" + encodeURIComponent(now.night)),
    ]);
    showNow(now);
    showHistory(history);
    showNight(night);
    showProblem("");
  } catch (error) {
    if (error instanceof Refused) {
      // The token was replaced: only a new link helps, and asking again would only count as
      // failures.
      showProblem("アクセスできません: URLを確認してください");
      clearInterval(timer);
      return;
    }
    showProblem("接続できません");
  }
}

refresh();
timer = setInterval(refresh, REFRESH_MS);
