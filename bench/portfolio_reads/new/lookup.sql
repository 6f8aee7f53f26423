-- GET /api/portfolio/images/KEY, bound as a pattern: a percent sign, KEY, a dot and a percent sign
SELECT id, url, thumbnail_url, tag_names, created_at FROM images WHERE url LIKE :pattern OR thumbnail_url LIKE :pattern LIMIT 1;
